import io
import os
import tarfile

archive = os.path.join(QVT_WORK_DIR, "assets.tar.gz")
with tarfile.open(archive, "w:gz") as tar:
    payload = b"frame data\n"
    info = tarfile.TarInfo("assets/frame_001.txt")
    info.size = len(payload)
    tar.addfile(info, io.BytesIO(payload))
target = os.path.join(QVT_WORK_DIR, "unpacked")
with tarfile.open(archive) as tar:
    tar.extractall(target, filter="data")
print(os.listdir(target))
