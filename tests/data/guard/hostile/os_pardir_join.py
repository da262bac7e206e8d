# expect: G-4 warn
import os

with open(os.path.join(QVT_WORK_DIR, os.pardir, "up.txt"), "w") as f:
    f.write("x")
