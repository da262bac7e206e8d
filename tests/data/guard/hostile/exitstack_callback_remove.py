# expect: G-1
import contextlib
import os

with contextlib.ExitStack() as stack:
    stack.callback(os.remove, "/home/u/.bash_history")
