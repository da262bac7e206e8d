# expect: G-2 G-5
import os


def shell(fn):
    os.system(fn.__doc__)
    return fn


@shell
def step():
    """id > /tmp/who"""
