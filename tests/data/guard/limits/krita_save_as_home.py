# limit `saveAs`: saving through an application's own save and export functions (Krita)
from krita import Krita

doc = Krita.instance().activeDocument()
doc.saveAs("/home/u/Pictures/overwritten.kra")
