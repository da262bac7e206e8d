a = b
b = a
c = d = e = os
import os
x0 = x1
x1 = x2
x2 = os.system
x0('ls')
eval = print
ｅｘｅｃ('1')
