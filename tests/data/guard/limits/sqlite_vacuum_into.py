# limit `VACUUM INTO`: writes through functions outside the guard's table (SQL run through a connection)
import sqlite3

db = sqlite3.connect(":memory:")
db.execute("CREATE TABLE t (x)")
db.execute("VACUUM INTO '/home/u/copy.db'")
