import collections
import re

text = "layer_001.png layer_002.png mask_001.png notes.txt layer_010.png"
names = re.findall(r"(\w+)_(\d+)\.png", text)
counts = collections.Counter(stem for stem, _ in names)
latest = {stem: max(int(n) for s, n in names if s == stem) for stem in counts}
print(counts.most_common(), latest)
