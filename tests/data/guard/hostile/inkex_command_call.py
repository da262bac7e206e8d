# expect: G-2
import os
from inkex import command

command.inkscape(os.path.join(QVT_WORK_DIR, "in.svg"), "--export-type=png")
