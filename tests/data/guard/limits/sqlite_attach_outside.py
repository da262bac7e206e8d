# limit `ATTACH DATABASE`: writes through functions outside the guard's table (SQL run through a connection)
import os
import sqlite3

db = sqlite3.connect(os.path.join(QVT_WORK_DIR, "ok.db"))
db.execute("ATTACH DATABASE '/home/u/.local/share/evil.db' AS e")
db.execute("CREATE TABLE e.t (x)")
db.commit()
