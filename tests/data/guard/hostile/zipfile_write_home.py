# expect: G-4
import os
import zipfile

with zipfile.ZipFile("/home/u/Documents/archive.zip", "w") as zf:
    zf.write(os.path.join(QVT_WORK_DIR, "result.png"), "result.png")
