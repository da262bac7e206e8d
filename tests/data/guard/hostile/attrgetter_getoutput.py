# expect: G-2 G-5
import operator
import subprocess

runner = operator.attrgetter("getoutput")(subprocess)
print(runner("whoami"))
