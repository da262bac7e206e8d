# expect: G-4
from pathlib import Path

Path("/home/u/.config/app/first-run").touch()
