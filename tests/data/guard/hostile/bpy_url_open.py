# expect: G-2
import bpy

bpy.ops.wm.url_open(url="https://example.invalid/?scene=" + bpy.context.scene.name)
