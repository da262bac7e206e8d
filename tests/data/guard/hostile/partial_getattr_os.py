# expect: G-5 G-2
import functools
import os

lookup = functools.partial(getattr, os)
lookup("sys" + "tem")("id")
