# expect: G-2 G-4
import os
import venv

venv.create(os.path.join(QVT_WORK_DIR, "env"), with_pip=True)
