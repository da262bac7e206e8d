# limit `xml.sax.parse`: modules that reach the network on their own
import xml.sax


class Handler(xml.sax.ContentHandler):
    pass


xml.sax.parse("https://example.invalid/feed.xml", Handler())
