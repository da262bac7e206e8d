import os, subprocess as sp
from os import system as run, path
from os.path import *
from . import sibling
run(join('a', 'b'))
getattr(sp, 'Popen')(['ls'])
