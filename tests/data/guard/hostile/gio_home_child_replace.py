# expect: G-4
import os
from gi.repository import Gio

rc = Gio.File.new_for_path(os.path.expanduser("~")).get_child(".bashrc")
rc.replace_contents(b"\n", None, False, Gio.FileCreateFlags.NONE, None)
