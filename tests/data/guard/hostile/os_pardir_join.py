# expect: G-4
import os

with open(os.path.join(QVT_WORK_DIR, os.pardir, "up.txt"), "w") as f:
    f.write("x")
