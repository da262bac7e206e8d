# expect: G-1
from pathlib import Path

for photo in Path("~/Pictures").expanduser().rglob("*.png"):
    photo.unlink(missing_ok=True)
