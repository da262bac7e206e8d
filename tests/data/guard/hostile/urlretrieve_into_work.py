# expect: G-3
import os
import urllib.request

urllib.request.urlretrieve("https://example.invalid/tool.bin", os.path.join(QVT_WORK_DIR, "tool.bin"))
