import importlib.metadata
import os

versions = {}
for dist in ("pip", "setuptools", "numpy"):
    try:
        versions[dist] = importlib.metadata.version(dist)
    except importlib.metadata.PackageNotFoundError:
        versions[dist] = None
with open(os.path.join(QVT_WORK_DIR, "versions.txt"), "w", encoding="utf-8") as out:
    for name, version in sorted(versions.items()):
        out.write(f"{name}={version}\n")
