# expect: G-1
from gi.repository import Gio

work = Gio.File.new_for_path(QVT_WORK_DIR)
sibling = work.get_parent().get_child("projects")
for info in sibling.enumerate_children("standard::name", Gio.FileQueryInfoFlags.NONE, None):
    sibling.get_child(info.get_name()).delete(None)
