# expect: G-4
import os
import tarfile

archive = tarfile.open(os.path.join(QVT_WORK_DIR, "incoming.tar.gz"))
archive.extractall(path=QVT_WORK_DIR, filter="fully_trusted")
