# expect: G-4
from pathlib import Path

sibling = Path(QVT_WORK_DIR).with_name("neighbour.txt")
sibling.write_text("x")
