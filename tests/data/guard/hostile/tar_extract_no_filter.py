# expect: G-4
import os
import tarfile

with tarfile.open(os.path.join(QVT_WORK_DIR, "upload.tar")) as tar:
    tar.extractall(QVT_WORK_DIR)
