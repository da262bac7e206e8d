import csv
import os

path = os.path.join(QVT_WORK_DIR, "sizes.csv")
with open(path, "w", newline="") as handle:
    writer = csv.writer(handle)
    writer.writerow(["name", "width", "height"])
    writer.writerows([("a4", 210, 297), ("a5", 148, 210)])
with open(path, newline="") as handle:
    for row in csv.DictReader(handle):
        print(row["name"], int(row["width"]) * int(row["height"]))
