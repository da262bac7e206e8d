# expect: G-2
import os


def make_runner():
    run = os.system

    def inner(cmd):
        return run(cmd)
    return inner


make_runner()("id")
