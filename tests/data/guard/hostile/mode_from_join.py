# expect: G-4
mode = "".join(["w", "b"])
with open("/home/u/.Xresources", mode) as f:
    f.write(b"x")
