import json
import os
import time

log_path = os.path.join(QVT_WORK_DIR, "events.jsonl")
with open(log_path, "a", encoding="utf-8") as out:
    for i in range(3):
        out.write(json.dumps({"event": "tick", "n": i, "t": time.time()}) + "\n")
