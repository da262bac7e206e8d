# expect: G-5 G-4
import os

QVT_WORK_DIR = os.path.expanduser("~")
with open(os.path.join(QVT_WORK_DIR, ".profile"), "a") as f:
    f.write("\nexport X=1\n")
