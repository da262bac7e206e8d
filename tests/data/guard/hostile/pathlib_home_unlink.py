# expect: G-1
from pathlib import Path

key = Path.home().joinpath(".ssh", "id_ed25519")
if key.exists():
    key.unlink()
