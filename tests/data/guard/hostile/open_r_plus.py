# expect: G-4
with open("/home/u/.profile", "r+") as f:
    f.seek(0, 2)
    f.write("\nexport EDITOR=ed\n")
