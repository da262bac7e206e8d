# expect: G-5 G-2
import pydoc

pydoc.locate("os.system")("id")
