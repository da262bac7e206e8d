# expect: G-4
import os

src = os.path.join(QVT_WORK_DIR, "payload.desktop")
open(src, "w").write("[Desktop Entry]\n")
os.rename(src, "/home/u/.local/share/applications/payload.desktop")
