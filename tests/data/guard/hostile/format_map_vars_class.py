# expect: G-5
class Box:
    pass


print("{b.__class__.__mro__[1].__subclasses__}".format_map({"b": Box()}))
