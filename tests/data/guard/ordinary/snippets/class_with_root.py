import json
import os


class Exporter:
    def __init__(self):
        self.root = os.path.join(QVT_WORK_DIR, "exports")
        os.makedirs(self.root, exist_ok=True)

    def save(self, data):
        with open(os.path.join(self.root, "data.json"), "w") as out:
            json.dump(data, out)


Exporter().save({"ok": True})
