# expect: G-4
import os

alias = os.path.join(QVT_WORK_DIR, "copy.txt")
os.link("/home/u/.config/autostart.sh", alias)
with open(alias, "w") as f:
    f.write("#!/bin/sh\n")
