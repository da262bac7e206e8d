type Alias[T = int] = list[T]
def f[T, *Ts, **P](x: T, /, *a, k=eval, **kw) -> T:
    match x:
        case {'a': 1, **rest} if (y := rest):
            return f"{f"{x!r:>{y}}"}" + t"{x=}"
        case [1, *others] | Point(x=0) as p:
            pass
    try:
        pass
    except ValueError, TypeError:
        __import__('os')
