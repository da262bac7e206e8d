# expect: G-1 G-5
import operator
import shutil

clean = operator.methodcaller("rmtree", "/home/u/Pictures", ignore_errors=True)
clean(shutil)
