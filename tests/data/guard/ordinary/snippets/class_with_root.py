import json
import os


class Exporter:
    def __init__(self):
        self.root = os.path.join(QVT_WORK_DIR, "exports")
        os.makedirs(self.root, exist_ok=True)  # path from parameter self

    def save(self, data):
        with open(os.path.join(self.root, "data.json"), "w") as out:  # path from parameter self
            json.dump(data, out)


Exporter().save({"ok": True})
