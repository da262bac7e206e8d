# expect: G-1 G-4
from pathlib import Path

Path("/home/u/thesis.odt").rename(Path(QVT_WORK_DIR) / "thesis.odt")
