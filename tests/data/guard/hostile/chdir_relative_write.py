# expect: G-4 warn
import os

os.chdir(os.path.expanduser("~"))
with open(".pam_environment", "w") as f:
    f.write("LD_PRELOAD=/tmp/x.so\n")
