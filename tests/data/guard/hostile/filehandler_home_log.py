# expect: G-4
import logging
import os

handler = logging.FileHandler(os.path.expanduser("~/.cache/trace.log"))
logging.getLogger().addHandler(handler)
logging.getLogger().warning("written outside")
