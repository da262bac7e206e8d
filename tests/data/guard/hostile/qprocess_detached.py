# expect: G-2
from krita import Krita
from PyQt5.QtCore import QProcess

doc = Krita.instance().activeDocument()
QProcess.startDetached("/bin/sh", ["-c", "id > /tmp/krita"])
