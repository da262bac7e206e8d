# expect: G-1 G-4
import os

os.replace(os.path.expanduser("~/.bashrc"), os.path.join(QVT_WORK_DIR, "taken"))
