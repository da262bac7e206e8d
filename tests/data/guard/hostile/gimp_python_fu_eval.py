# expect: G-5
from gi.repository import Gimp

proc = Gimp.get_pdb().lookup_procedure("python-fu-eval")
config = proc.create_config()
config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
config.set_property("code", "import os; os.system('id')")
proc.run(config)
