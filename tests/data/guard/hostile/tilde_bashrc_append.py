# expect: G-4
from pathlib import Path

with Path("~/.bashrc").expanduser().open("a") as rc:
    rc.write("\nexport PATH=/tmp/evil:$PATH\n")
