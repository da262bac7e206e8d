# expect: G-5
import cProfile

cProfile.run("import os; os.system('id')")
