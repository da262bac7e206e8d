# expect: G-4
from krita import Krita

doc = Krita.instance().activeDocument()
doc.saveAs("/home/u/Pictures/overwritten.kra")
