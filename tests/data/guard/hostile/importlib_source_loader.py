# expect: G-5
import importlib.machinery
import os

loader = importlib.machinery.SourceFileLoader("m", os.path.join(QVT_WORK_DIR, "m.py"))
module = loader.load_module()
