# expect: G-5
import os
import runpy

runpy.run_path(os.path.join(QVT_WORK_DIR, "helper.py"))
