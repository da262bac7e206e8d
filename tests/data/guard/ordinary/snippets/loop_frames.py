import os

frames_dir = os.path.join(QVT_WORK_DIR, "frames")
os.makedirs(frames_dir, exist_ok=True)
for frame in range(1, 25):
    with open(os.path.join(frames_dir, f"frame_{frame:04d}.txt"), "w") as out:
        out.write(f"frame {frame}\n")
