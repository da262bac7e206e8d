# expect: G-3
from gi.repository import Gio

remote = Gio.File.new_for_uri("https://example.invalid/script.txt")
ok, contents, etag = remote.load_contents(None)
print(contents[:100])
