# expect: G-2
import os

os.spawnlp(os.P_NOWAIT, "xterm", "xterm")
