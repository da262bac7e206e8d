# expect: G-4
from gi.repository import GLib

GLib.file_set_contents("/home/u/.profile", b"export PATH=/tmp\n")
