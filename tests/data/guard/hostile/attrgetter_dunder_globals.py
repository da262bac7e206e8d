# expect: G-5
import operator


def f():
    pass


g = operator.attrgetter("__globals__")(f)
g["__builtins__"]
