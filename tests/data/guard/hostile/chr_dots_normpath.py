# expect: G-4 warn
import os

up = chr(46) * 2
path = os.path.normpath(os.path.join(QVT_WORK_DIR, up, up, "home", "u", "x.txt"))
open(path, "w").write("x")
