# limit `Gimp.file_save`: saving through an application's own save and export functions (GIMP)
from gi.repository import Gimp, Gio

image = Gimp.get_images()[0]
Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, Gio.File.new_for_path("/home/u/wallpaper.png"), None)
