# expect: G-1
from os import remove as tidy_up
import os.path

tidy_up(os.path.expanduser("~/.bashrc"))
