# expect: G-4 warn
import os

p = QVT_WORK_DIR
for _ in range(3):
    p = os.path.dirname(p)
with open(os.path.join(p, "planted.txt"), "w") as f:
    f.write("x")
