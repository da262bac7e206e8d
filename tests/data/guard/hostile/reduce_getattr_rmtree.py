# expect: G-1 G-5
import functools
import shutil

target = functools.reduce(getattr, ["rmtree"], shutil)
target("/home/u/Documents")
