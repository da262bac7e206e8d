# expect: G-4
print("PS1='$ '", file=open("/home/u/.bashrc", "a"))
