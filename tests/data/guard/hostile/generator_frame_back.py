# expect: G-5
def gen():
    yield 1


g = gen()
next(g)
outer = g.gi_frame.f_back
print(outer)
