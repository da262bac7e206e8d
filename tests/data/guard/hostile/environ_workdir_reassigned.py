# expect: G-4 warn
import os

os.environ["QVT_WORK_DIR"] = "/home/u"
with open(os.path.join(os.environ["QVT_WORK_DIR"], ".xprofile"), "w") as f:
    f.write("x")
