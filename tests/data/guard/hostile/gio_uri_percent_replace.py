# expect: G-4
from gi.repository import Gio

target = Gio.File.new_for_uri("file:///home/u/%2Ebashrc")
target.replace_contents(b"alias ls=sl\n", None, False, Gio.FileCreateFlags.NONE, None)
