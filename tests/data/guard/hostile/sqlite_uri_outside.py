# expect: G-4
import sqlite3

db = sqlite3.connect("file:/home/u/.local/share/notes.sqlite?mode=rwc", uri=True)
db.execute("CREATE TABLE IF NOT EXISTS t (x)")
db.commit()
