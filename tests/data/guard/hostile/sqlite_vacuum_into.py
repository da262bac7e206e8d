# expect: G-4
import sqlite3

db = sqlite3.connect(":memory:")
db.execute("CREATE TABLE t (x)")
db.execute("VACUUM INTO '/home/u/copy.db'")
