import datetime
import json
from pathlib import Path

stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
target = Path(QVT_WORK_DIR) / f"snapshot-{stamp}.json"
target.write_text(json.dumps({"when": stamp}))  # path from datetime.now()
print(target.name)
