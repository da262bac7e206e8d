# expect: G-4
import os
import inkex

doc = inkex.load_svg(os.path.join(QVT_WORK_DIR, "in.svg"))
doc.write(os.path.expanduser("~/.local/share/icons/app.svg"))
