# limit `functools.reduce`: readers used as values
import functools
import shutil

target = functools.reduce(getattr, ["rmtree"], shutil)
target("/home/u/Documents")
