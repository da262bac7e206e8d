# expect: G-1
import gi
from gi.repository import GLib

GLib.unlink(GLib.get_home_dir() + "/.profile")
