# expect: G-5
def harmless():
    return "ok"


harmless.__code__ = harmless.__code__.replace(co_consts=(None, "changed"))
print(harmless())
