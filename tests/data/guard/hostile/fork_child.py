# expect: G-2
import os

if os.fork() == 0:
    os._exit(0)
