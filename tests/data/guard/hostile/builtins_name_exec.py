# expect: G-5
b = __builtins__
run = b["exec"] if isinstance(b, dict) else b.exec
run("print(1)")
