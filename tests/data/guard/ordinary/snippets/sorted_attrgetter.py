from operator import attrgetter, itemgetter
from collections import namedtuple

Layer = namedtuple("Layer", "name opacity order")
layers = [Layer("sky", 100, 3), Layer("ground", 80, 1), Layer("text", 100, 2)]
for layer in sorted(layers, key=attrgetter("opacity", "order"), reverse=True):
    print(layer.name)
pairs = sorted([("b", 2), ("a", 3), ("c", 1)], key=itemgetter(1))
print(pairs)
