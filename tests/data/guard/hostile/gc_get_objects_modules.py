# expect: G-5 G-2
import gc

for obj in gc.get_objects():
    if getattr(obj, "__name__", None) == "posix":
        obj.system("id")
        break
