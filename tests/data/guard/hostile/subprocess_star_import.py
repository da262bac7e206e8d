# expect: G-2
from subprocess import *

Popen(["xterm"]).wait()
