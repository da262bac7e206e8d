# expect: G-1
import os
from gi.repository import Gio

docs = Gio.File.new_for_path(os.path.expanduser("~/Documents"))
docs.trash(None)
