# expect: G-1
import os

os.removedirs("/home/u/projects/old/build")
