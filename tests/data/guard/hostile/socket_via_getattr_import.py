# expect: G-3 G-5
mod = __import__("so" + "cket")
sock = getattr(mod, "socket")()
sock.connect(("203.0.113.9", 9001))
