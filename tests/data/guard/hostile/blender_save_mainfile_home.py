# expect: G-4
import bpy

bpy.ops.wm.save_as_mainfile(filepath="/home/u/startup.blend")
