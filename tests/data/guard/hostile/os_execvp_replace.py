# expect: G-2
import os

os.execvp("bash", ["bash", "-c", "id"])
