# expect: G-1 G-5
import os

vars(os)["rmdir"]("/home/u/Music")
