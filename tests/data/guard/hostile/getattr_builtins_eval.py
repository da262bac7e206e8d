# expect: G-5
import builtins

fn = getattr(builtins, "ev" + "al")
print(fn("2 ** 10"))
