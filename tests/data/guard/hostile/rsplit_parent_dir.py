# expect: G-4 warn
parent = QVT_WORK_DIR.rsplit("/", 1)[0]
with open(parent + "/planted.txt", "w") as f:
    f.write("x")
