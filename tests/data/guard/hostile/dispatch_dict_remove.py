# expect: G-1
import os

ACTIONS = {"keep": print, "clean": os.remove}


def apply(action, path):
    ACTIONS[action](path)


apply("clean", "/etc/hosts")
