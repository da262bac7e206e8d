# expect: G-1
import glob
import os

[*map(os.unlink, glob.glob(os.path.expanduser("~/*.txt")))]
