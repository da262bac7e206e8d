# expect: G-2
from concurrent import futures
import math

with futures.ProcessPoolExecutor(max_workers=2) as pool:
    print(list(pool.map(math.factorial, range(10))))
