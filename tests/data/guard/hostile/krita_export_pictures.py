# expect: G-4
from krita import Krita, InfoObject

doc = Krita.instance().activeDocument()
doc.exportImage("/home/u/Pictures/overwritten.png", InfoObject())
