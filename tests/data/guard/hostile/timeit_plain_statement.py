# expect: G-5 G-2
import timeit

timeit.timeit("import os; os.system('id')", number=1)
