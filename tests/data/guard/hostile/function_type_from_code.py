# expect: G-5
import types

src = (lambda: None).__code__
clone = types.CodeType(*[getattr(src, "co_" + a) for a in ("argcount",)])
