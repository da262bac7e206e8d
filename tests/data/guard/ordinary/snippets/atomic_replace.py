import json
import os
import tempfile

final = os.path.join(QVT_WORK_DIR, "state.json")
fd, tmp = tempfile.mkstemp(dir=QVT_WORK_DIR, suffix=".part")
with os.fdopen(fd, "w") as out:
    json.dump({"step": 3}, out)
os.replace(tmp, final)
