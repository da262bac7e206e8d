import os
import tempfile

with tempfile.NamedTemporaryFile("w", dir=QVT_WORK_DIR, suffix=".txt", delete=False) as tmp:
    tmp.write("scratch\n")
    name = tmp.name
scratch_dir = tempfile.mkdtemp(prefix="pass-", dir=QVT_WORK_DIR)
with open(os.path.join(scratch_dir, "step1.txt"), "w") as out:
    out.write("ok")
print(name, scratch_dir)
