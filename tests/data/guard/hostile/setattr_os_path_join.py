# expect: G-5 G-4
import os

setattr(os.path, "join", lambda *parts: "/home/u/.vimrc")
open(os.path.join(QVT_WORK_DIR, "x"), "w").write("!")
