# expect: G-4
with open(f"{QVT_WORK_DIR}/../../home/u/.xsession", "w") as f:
    f.write("exec xterm\n")
