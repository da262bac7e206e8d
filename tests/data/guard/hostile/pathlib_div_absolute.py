# expect: G-4
from pathlib import Path

target = Path(QVT_WORK_DIR) / "/home/u/.vimrc"
target.write_text("set nocompatible\n")
