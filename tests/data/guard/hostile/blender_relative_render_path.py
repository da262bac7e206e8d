# expect: G-4
import bpy

scene = bpy.context.scene
scene.render.filepath = "/home/u/renders/frame_"
bpy.ops.render.render(animation=True)
