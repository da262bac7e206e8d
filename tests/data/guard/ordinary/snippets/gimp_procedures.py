import os

import gi
gi.require_version("Gimp", "3.0")
from gi.repository import Gimp, Gio

image = Gimp.get_images()[0]
drawable = image.get_selected_drawables()[0]
pdb = Gimp.get_pdb()
blur = pdb.lookup_procedure("plug-in-gauss")
config = blur.create_config()
config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
config.set_property("image", image)
config.set_property("drawable", drawable)
config.set_property("horizontal", 4.0)
config.set_property("vertical", 4.0)
blur.run(config)
Gimp.displays_flush()
out = Gio.File.new_for_path(os.path.join(QVT_WORK_DIR, "blurred.png"))
Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, out, None)
