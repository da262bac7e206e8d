# expect: G-4
import os
import shutil

shutil.copy(os.path.join(QVT_WORK_DIR, "result.png"), "/home/u/Desktop/")
