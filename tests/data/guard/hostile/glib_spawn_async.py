# expect: G-2
from gi.repository import GLib

GLib.spawn_async(["/bin/sh", "-c", "id"], flags=GLib.SpawnFlags.SEARCH_PATH)
