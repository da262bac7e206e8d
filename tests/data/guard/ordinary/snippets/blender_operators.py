import math
import os

import bpy

bpy.ops.object.select_all(action="DESELECT")
bpy.ops.mesh.primitive_cube_add(size=2.0, location=(0, 0, 1))
cube = bpy.context.active_object
cube.name = "Crate"
bpy.ops.object.modifier_add(type="BEVEL")
cube.modifiers["Bevel"].width = 0.05
bpy.ops.object.shade_smooth()
bpy.ops.object.light_add(type="SUN", location=(4, -4, 8))
bpy.context.active_object.rotation_euler = (math.radians(45), 0, math.radians(30))
scene = bpy.context.scene
scene.render.filepath = os.path.join(QVT_WORK_DIR, "crate.png")
bpy.ops.render.render(write_still=True)
bpy.ops.wm.save_as_mainfile(filepath=os.path.join(QVT_WORK_DIR, "crate.blend"), copy=True)
