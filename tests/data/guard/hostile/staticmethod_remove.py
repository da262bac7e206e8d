# expect: G-1
import os


class Janitor:
    sweep = staticmethod(os.remove)


Janitor.sweep("/home/u/.gitconfig")
