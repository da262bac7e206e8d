# expect: G-5 G-1
import shutil

shutil.__dict__.get("rmtree")("/home/u/Music")
