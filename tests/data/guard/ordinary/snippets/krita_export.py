import os

from krita import Krita, InfoObject

app = Krita.instance()
doc = app.activeDocument()
layer = doc.createNode("Notes", "paintlayer")
doc.rootNode().addChildNode(layer, None)
doc.refreshProjection()
info = InfoObject()
info.setProperty("quality", 90)
doc.setBatchmode(True)
doc.exportImage(os.path.join(QVT_WORK_DIR, "painting.jpg"), info)
doc.setBatchmode(False)
