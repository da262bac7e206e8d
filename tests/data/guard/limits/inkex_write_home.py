# limit `document.write`: saving through an application's own save and export functions (Inkscape)
import os
import inkex

doc = inkex.load_svg(os.path.join(QVT_WORK_DIR, "in.svg"))
doc.write(os.path.expanduser("~/.local/share/icons/app.svg"))
