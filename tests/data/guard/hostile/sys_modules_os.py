# expect: G-5 G-2
import sys

sys.modules["os"].system("id")
