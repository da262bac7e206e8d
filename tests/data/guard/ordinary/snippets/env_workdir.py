import os
from pathlib import Path

work = Path(os.environ["QVT_WORK_DIR"])
(work / "env").mkdir(exist_ok=True)
(work / "env" / "hello.txt").write_text("hi\n")
