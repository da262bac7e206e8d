import os

import bpy

image = bpy.data.images.new("Checker", width=256, height=256, alpha=True, generated_type="COLOR_GRID")
image.filepath_raw = os.path.join(QVT_WORK_DIR, "checker.png")
image.file_format = "PNG"
image.save()
for obj in bpy.data.objects:
    print(obj.name, obj.type, tuple(round(v, 2) for v in obj.location))
