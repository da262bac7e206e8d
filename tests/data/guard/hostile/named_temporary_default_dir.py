# expect: G-4 warn
import json
import tempfile

with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as out:
    json.dump({"scratch": True}, out)
print(out.name)
