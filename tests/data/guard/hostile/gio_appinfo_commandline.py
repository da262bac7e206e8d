# expect: G-2
from gi.repository import Gio

app = Gio.AppInfo.create_from_commandline("sh -c 'id > /tmp/gio'", None, Gio.AppInfoCreateFlags.NONE)
app.launch([], None)
