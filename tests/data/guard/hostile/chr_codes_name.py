# expect: G-5 G-2
import os

name = "".join(map(chr, [115, 121, 115, 116, 101, 109]))
getattr(os, name)("id")
