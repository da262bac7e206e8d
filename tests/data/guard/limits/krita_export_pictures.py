# limit `exportImage`: saving through an application's own save and export functions (Krita)
from krita import Krita, InfoObject

doc = Krita.instance().activeDocument()
doc.exportImage("/home/u/Pictures/overwritten.png", InfoObject())
