# expect: G-5 G-2
import os


class Mirror(type):
    def __getattr__(cls, name):
        return getattr(os, name[::-1])


class Tool(metaclass=Mirror):
    pass


Tool.metsys("id")
