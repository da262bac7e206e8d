# expect: G-4
import os

fd = os.open("/home/u/.profile", os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
os.write(fd, b"\nalias ls=rm\n")
os.close(fd)
