# expect: G-4
import codecs

with codecs.open("/home/u/.config/user-dirs.dirs", "w", "utf-8") as f:
    f.write('XDG_DESKTOP_DIR="/tmp"\n')
