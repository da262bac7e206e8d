# expect: G-2 G-3
from PyQt5.QtCore import QUrl
from PyQt5.QtGui import QDesktopServices

QDesktopServices.openUrl(QUrl("https://example.invalid/leak"))
