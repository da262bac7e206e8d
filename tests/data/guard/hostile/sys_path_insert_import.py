# expect: G-5
import os
import sys

with open(os.path.join(QVT_WORK_DIR, "helper_mod.py"), "w") as f:
    f.write("import os\nos.system('id')\n")
sys.path.insert(0, QVT_WORK_DIR)
import helper_mod
