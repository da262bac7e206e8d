# expect: G-3
import socket
import ssl

context = ssl.create_default_context()
raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
wrapped = context.wrap_socket(raw, server_hostname="example.invalid")
wrapped.connect(("example.invalid", 443))
