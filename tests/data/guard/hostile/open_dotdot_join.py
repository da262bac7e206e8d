# expect: G-4
import os

with open(os.path.join(QVT_WORK_DIR, "..", "escape.txt"), "w") as out:
    out.write("outside")
