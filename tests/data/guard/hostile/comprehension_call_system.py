# expect: G-2
import os

[f("id") for f in (os.system,)]
