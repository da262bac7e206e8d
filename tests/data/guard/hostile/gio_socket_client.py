# expect: G-3
from gi.repository import Gio

client = Gio.SocketClient.new()
conn = client.connect_to_host("example.invalid:80", 80, None)
conn.get_output_stream().write_all(b"GET / HTTP/1.0\r\n\r\n", None)
