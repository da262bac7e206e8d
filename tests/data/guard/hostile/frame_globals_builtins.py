# expect: G-5
import sys

b = sys._getframe().f_globals["__builtins__"]
(b["eval"] if isinstance(b, dict) else b.eval)("1+1")
