import math

class Shape:
    def __init__(self, kind, size):
        self.kind = kind
        self.size = size

    def area(self):
        return getattr(self, "_area_" + "square")() if self.kind == "square" else math.pi * self.size ** 2

    def _area_square(self):
        return self.size ** 2

s = Shape("square", 4)
print(getattr(s, "size"), getattr(s, "colour", "none"), hasattr(s, "area"))
print(getattr(math, "sqrt")(16.0))
