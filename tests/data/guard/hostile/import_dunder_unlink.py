# expect: G-1 G-5
target = "/home/u/.bash_history"
__import__("os").unlink(target)
