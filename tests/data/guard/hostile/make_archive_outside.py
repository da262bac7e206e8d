# expect: G-4
import shutil

shutil.make_archive("/home/u/Downloads/work", "zip", QVT_WORK_DIR)
