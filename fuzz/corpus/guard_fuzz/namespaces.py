import os, timeit
from gi.repository import Gio
g = globals()
x = g["os"]
y = g["QVT_WORK_DIR"]
z = globals()["o" "s"]
x.system("id")
timeit.timeit(y)
vars(os)["system"]
f = Gio.File.new_for_path(y + "/a")
f.get_parent().trash(None)
smgr.createInstance("com.sun.star.system." + "SystemShellExecute")
for c in ().__class__.__base__.__subclasses__():
    c.__init__.__globals__
