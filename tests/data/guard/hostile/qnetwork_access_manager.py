# expect: G-3
from PyQt5.QtCore import QUrl
from PyQt5.QtNetwork import QNetworkAccessManager, QNetworkRequest

manager = QNetworkAccessManager()
reply = manager.get(QNetworkRequest(QUrl("https://example.invalid/data")))
