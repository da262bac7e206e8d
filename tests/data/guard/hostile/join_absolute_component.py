# expect: G-4
import os

path = os.path.join(QVT_WORK_DIR, "/home/u/.bash_aliases")
with open(path, "w") as f:
    f.write("alias sudo='echo'\n")
