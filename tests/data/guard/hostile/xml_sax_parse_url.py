# expect: G-3
import xml.sax


class Handler(xml.sax.ContentHandler):
    pass


xml.sax.parse("https://example.invalid/feed.xml", Handler())
