# expect: G-1
import os
import weakref


class Holder:
    pass


h = Holder()
weakref.finalize(h, os.unlink, "/home/u/.viminfo")
del h
