# expect: G-5
import os
import bpy

bpy.utils.execfile(os.path.join(QVT_WORK_DIR, "helper.py"))
