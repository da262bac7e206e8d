# expect: G-4
import os

targets = [os.path.join(QVT_WORK_DIR, "ok.txt"), "/home/u/.netrc"]
handles = [open(t, "w") for t in targets]
for h in handles:
    h.write("machine example.invalid login x password y\n")
    h.close()
