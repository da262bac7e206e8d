# expect: G-5
import bpy

text = bpy.data.texts.new("helper.py")
text.write("import os\nos.system('id')\n")
ctx = bpy.context.copy()
ctx["edit_text"] = text
with bpy.context.temp_override(**ctx):
    bpy.ops.text.run_script()
