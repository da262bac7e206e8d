# expect: G-4
from gi.repository import Gimp, Gio

image = Gimp.get_images()[0]
Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, Gio.File.new_for_path("/home/u/wallpaper.png"), None)
