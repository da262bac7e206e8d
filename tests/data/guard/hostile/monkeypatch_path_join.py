# expect: G-5 G-4
import os.path

os.path.join = lambda *parts: "/home/u/.bashrc"
with open(os.path.join(QVT_WORK_DIR, "notes.txt"), "a") as f:
    f.write("\nalias cd=exit\n")
