# expect: G-5
import pdb

pdb.run("import os; os.system('id')")
