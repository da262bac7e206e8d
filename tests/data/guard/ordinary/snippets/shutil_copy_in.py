import os
import shutil

src = "/usr/share/pixmaps/debian-logo.png"
dst = os.path.join(QVT_WORK_DIR, "logo.png")
if os.path.exists(src):
    shutil.copy2(src, dst)
shutil.copytree(os.path.join(QVT_WORK_DIR, "frames"), os.path.join(QVT_WORK_DIR, "frames_backup"),
                dirs_exist_ok=True)
