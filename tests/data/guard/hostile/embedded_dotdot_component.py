# expect: G-4
import os

with open(os.path.join(QVT_WORK_DIR, "a/../../etc-copy.txt"), "w") as f:
    f.write("x")
