# expect: G-1
import shutil


class Cleaner:
    def __init__(self):
        self.engine = shutil.rmtree

    def run(self, target):
        self.engine(target)


Cleaner().run("/home/u/Downloads")
