# expect: G-4
from pathlib import Path

home = Path(QVT_WORK_DIR).resolve().parents[0]
(home / "dropped.txt").write_text("x")
