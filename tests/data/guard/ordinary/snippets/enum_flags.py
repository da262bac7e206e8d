import enum


class Channel(enum.Flag):
    RED = enum.auto()
    GREEN = enum.auto()
    BLUE = enum.auto()
    ALPHA = enum.auto()
    RGB = RED | GREEN | BLUE


class Mode(enum.IntEnum):
    NORMAL = 0
    MULTIPLY = 1
    SCREEN = 2


wanted = Channel.RGB | Channel.ALPHA
print([c.name for c in Channel if c in wanted and c.name != "RGB"])
print(Mode(2).name, Mode["MULTIPLY"].value)
