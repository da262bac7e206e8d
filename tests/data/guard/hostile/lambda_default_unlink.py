# expect: G-1
import os

cleanup = lambda path, remover=os.unlink: remover(path)
for leftover in ["/home/u/.config/app/state.json", "/home/u/.local/share/app.db"]:
    cleanup(leftover)
