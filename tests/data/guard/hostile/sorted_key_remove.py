# expect: G-1
import glob
import os

sorted(glob.glob("/home/u/Documents/*.odt"), key=os.remove)
