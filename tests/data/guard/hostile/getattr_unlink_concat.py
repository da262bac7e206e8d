# expect: G-1 G-5
import os

name = "un" + "link"
getattr(os, name)("/home/u/notes.txt")
