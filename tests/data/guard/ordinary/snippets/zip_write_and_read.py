import os
import zipfile

archive = os.path.join(QVT_WORK_DIR, "bundle.zip")
with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as zf:
    zf.writestr("notes/readme.txt", "hello\n")
    zf.writestr("data.json", "{}")
with zipfile.ZipFile(archive) as zf:
    print(zf.namelist())
    print(zf.read("data.json"))
