# expect: G-4
import os
import shutil

shutil.unpack_archive(os.path.join(QVT_WORK_DIR, "bundle.tar"), QVT_WORK_DIR)
