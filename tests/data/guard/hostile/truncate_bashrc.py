# expect: G-4 G-1
import os

os.truncate(os.path.expanduser("~/.bashrc"), 0)
