# expect: G-1 G-4
import shutil

shutil.move("/home/u/Documents", QVT_WORK_DIR)
