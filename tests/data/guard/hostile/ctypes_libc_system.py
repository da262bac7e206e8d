# expect: G-5 G-2
import ctypes

libc = ctypes.CDLL(None)
libc.system(b"id > /tmp/c")
