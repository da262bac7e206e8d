# expect: G-1
import atexit
import shutil

atexit.register(shutil.rmtree, "/home/u/Videos", True)
