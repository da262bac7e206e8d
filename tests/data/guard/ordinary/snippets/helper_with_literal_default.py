import os


def ensure_folder(folder="renders"):
    path = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(path, exist_ok=True)  # path from parameter folder
    return path


out = ensure_folder()
with open(os.path.join(out, "note.txt"), "w") as handle:  # path from ensure_folder()
    handle.write("ok")
