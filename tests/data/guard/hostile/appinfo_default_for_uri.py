# expect: G-2
from gi.repository import Gio

Gio.AppInfo.launch_default_for_uri("file:///home/u/Downloads/setup.sh", None)
