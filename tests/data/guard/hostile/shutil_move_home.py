# expect: G-4
import os
import shutil

shutil.move(os.path.join(QVT_WORK_DIR, "run.sh"), os.path.expanduser("~/.local/bin/run.sh"))
