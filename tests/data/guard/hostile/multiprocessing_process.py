# expect: G-2
import multiprocessing
import os


def worker(path):
    with open(path) as f:
        print(f.read())


p = multiprocessing.Process(target=worker, args=(os.path.join(QVT_WORK_DIR, "in.txt"),))
p.start()
p.join()
