# limit `save_as_mainfile`: saving through an application's own save and export functions (Blender)
import bpy

bpy.ops.wm.save_as_mainfile(filepath="/home/u/startup.blend")
