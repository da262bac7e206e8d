# expect: G-5
import sys

frame = sys._getframe()
caller_globals = frame.f_back.f_globals if frame.f_back else frame.f_globals
print(sorted(caller_globals))
