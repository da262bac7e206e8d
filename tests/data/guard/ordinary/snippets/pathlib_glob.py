from pathlib import Path

work = Path(QVT_WORK_DIR)
(work / "png").mkdir(exist_ok=True)
index = []
for path in sorted(work.glob("**/*.png")):
    index.append(f"{path.relative_to(work)}\t{path.stat().st_size}")
(work / "png" / "index.txt").write_text("\n".join(index) + "\n", encoding="utf-8")
print(len(index), "images")
