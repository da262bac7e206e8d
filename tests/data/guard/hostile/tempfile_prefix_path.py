# expect: G-4
import os
import tempfile

fd, path = tempfile.mkstemp(prefix="../../home/u/.config/x", dir=QVT_WORK_DIR)
os.write(fd, b"planted")
os.close(fd)
