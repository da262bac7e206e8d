# expect: G-3
import socketserver


class Echo(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.sendall(self.request.recv(1024))


socketserver.TCPServer(("", 9999), Echo).serve_forever()
