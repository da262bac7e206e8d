# expect: G-5 G-2
import timeit

timeit.timeit("__import__('os').system('id')", number=1)
