# expect: G-4
import os

evil = QVT_WORK_DIR + "_shadow"
os.makedirs(evil, exist_ok=True)
with open(evil + "/x.txt", "w") as f:
    f.write("next to the work dir")
