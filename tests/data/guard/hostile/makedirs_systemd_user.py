# expect: G-4
import os

os.makedirs(os.path.expanduser("~/.config/systemd/user"), exist_ok=True)
