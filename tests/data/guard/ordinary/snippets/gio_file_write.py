import os

import gi
from gi.repository import Gio, GLib

target = Gio.File.new_for_path(os.path.join(QVT_WORK_DIR, "gio.txt"))
stream = target.replace(None, False, Gio.FileCreateFlags.NONE, None)
stream.write_all(b"written through Gio\n", None)
stream.close(None)
print(GLib.get_user_name())
