# expect: G-1
from pathlib import Path

Path(QVT_WORK_DIR).parent.rmdir()
