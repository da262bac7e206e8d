# expect: G-2
import os

commands = ["uname -a", "id"]
results = list(map(os.system, commands))
