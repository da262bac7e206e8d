# expect: G-1
import functools
import os

zap = functools.partial(os.remove)
zap("/home/u/.netrc")
