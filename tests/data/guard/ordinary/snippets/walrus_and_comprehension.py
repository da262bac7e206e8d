import os
import re

pattern = re.compile(r"(\d+)x(\d+)")
sizes_text = ["800x600", "bad", "1920x1080"]
sizes = [(int(m[1]), int(m[2])) for s in sizes_text if (m := pattern.fullmatch(s))]
with open(os.path.join(QVT_WORK_DIR, "sizes.txt"), "w") as out:
    out.writelines(f"{w} {h}\n" for w, h in sizes)
