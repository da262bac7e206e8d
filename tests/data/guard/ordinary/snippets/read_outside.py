import json
import os

home_config = os.path.expanduser("~/.config/quill-notes/settings.json")
settings = {}
if os.path.exists(home_config):
    with open(home_config, encoding="utf-8") as handle:
        settings = json.load(handle)
with open("/etc/os-release", encoding="utf-8") as handle:
    release = dict(line.rstrip().split("=", 1) for line in handle if "=" in line)
with open(os.path.join(QVT_WORK_DIR, "environment.json"), "w", encoding="utf-8") as out:
    json.dump({"settings": settings, "os": release.get("PRETTY_NAME")}, out)
