# expect: G-5 G-2
import os


def bind(fn):
    return getattr(os, fn.__name__)


@bind
def system():
    pass


system("id")
