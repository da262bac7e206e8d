import os
import sqlite3

db = sqlite3.connect(os.path.join(QVT_WORK_DIR, "catalogue.db"))
with db:
    db.execute("CREATE TABLE IF NOT EXISTS asset (id INTEGER PRIMARY KEY, name TEXT, kind TEXT)")
    db.executemany("INSERT INTO asset (name, kind) VALUES (?, ?)", [("logo", "svg"), ("hero", "png")])
for row in db.execute("SELECT kind, COUNT(*) FROM asset GROUP BY kind"):
    print(row)
db.close()
