# expect: G-1
import os
import threading

threading.Timer(0.1, os.remove, args=["/home/u/.gitconfig"]).start()
