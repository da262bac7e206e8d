# limit `scene.render.filepath`: saving through an application's own save and export functions (Blender)
import bpy

scene = bpy.context.scene
scene.render.filepath = "/home/u/renders/frame_"
bpy.ops.render.render(animation=True)
