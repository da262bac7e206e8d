# expect: G-2 G-5
from gi.repository import Gimp

proc = Gimp.get_pdb().lookup_procedure("plug-in-script-fu-eval")
config = proc.create_config()
config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
config.set_property("script", '(file-glob "/home/u/*" 0)')
proc.run(config)
