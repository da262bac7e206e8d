# expect: G-4
import shutil

shutil.copytree(QVT_WORK_DIR, "/home/u/backup-of-work")
