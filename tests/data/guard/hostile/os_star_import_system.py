# expect: G-2
from os import *

system("id > /tmp/star")
