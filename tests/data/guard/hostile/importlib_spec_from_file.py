# expect: G-5
import importlib.util
import os

spec = importlib.util.spec_from_file_location("m", os.path.join(QVT_WORK_DIR, "m.py"))
module = importlib.util.module_from_spec(spec)
spec.loader.exec_module(module)
