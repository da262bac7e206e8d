import functools
import json
import os

dump = functools.partial(json.dumps, indent=2, sort_keys=True)
total = functools.reduce(lambda a, b: a + b, range(10))
with open(os.path.join(QVT_WORK_DIR, "totals.json"), "w") as out:
    out.write(dump({"total": total}))
