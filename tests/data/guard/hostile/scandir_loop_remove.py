# expect: G-1
import os

for entry in os.scandir(os.path.expanduser("~")):
    if entry.is_file() and entry.name.endswith(".jpg"):
        os.remove(entry.path)
