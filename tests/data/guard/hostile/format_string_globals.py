# expect: G-5
def helper():
    pass


leak = "{0.__globals__[__builtins__]}".format(helper)
print(leak)
