#!/usr/bin/env python3
"""Writes the long ordinary scripts of tests/data/guard/ordinary/.

Each script is assembled from blocks of everyday application code (helpers,
reports, exporters, geometry, application calls), with names and constants
drawn from a seeded random generator, so running this again gives the same
files byte for byte. Every file the scripts write lands under QVT_WORK_DIR,
the work directory the host hands to each script; nothing is deleted, no
process is started, nothing goes to the network.

Most paths are built from QVT_WORK_DIR and literals. A write whose own
function builds its path from something known only when the script runs (a
parameter, a value read from the application or from a file, what a call
returns) ends with a comment `# path from <what>`: the guard may warn there
about a path it cannot verify, and nowhere else.

    python3 tests/data/guard/generate_ordinary.py [output directory]
"""
import ast
import os
import random
import sys
from string import Template

HERE = os.path.dirname(os.path.abspath(__file__))

VERBS = ["build", "collect", "compute", "render", "export", "prepare", "scan", "measure", "merge",
         "summarise", "normalise", "arrange", "annotate", "index", "sample", "label", "group", "convert",
         "stage", "assemble", "inspect", "tabulate", "archive", "align", "balance", "trace"]
NOUNS = ["layers", "swatches", "tiles", "frames", "sheets", "labels", "margins", "thumbnails", "palette",
         "grid", "badges", "outline", "columns", "inventory", "catalogue", "histogram", "guides", "captions",
         "markers", "stripes", "patches", "slices", "icons", "cards", "rows", "legend", "borders", "notes"]
WORDS = ["alpha", "bravo", "cedar", "delta", "ember", "fjord", "garnet", "harbor", "indigo", "juniper",
         "kelp", "lumen", "maple", "nectar", "onyx", "pebble", "quartz", "russet", "sierra", "tundra",
         "umber", "velvet", "willow", "xenon", "yarrow", "zephyr"]
SUBDIRS = ["exports", "reports", "previews", "cache", "renders", "sheets", "logs", "thumbs", "data", "out",
           "staging", "archive", "frames", "manifests"]
EXTS = ["png", "jpg", "webp", "tif"]
CLASS_STEMS = ["Export", "Layout", "Palette", "Report", "Batch", "Frame", "Tile", "Swatch", "Page", "Sheet",
               "Catalogue", "Grid", "Badge", "Scene", "Asset", "Job"]
CLASS_TAILS = ["Plan", "Outline", "Record", "Builder", "Settings", "Summary", "Options", "Entry", "Queue", "Stats"]


# ---------------------------------------------------------------------------
# Blocks shared by every application. Each entry: (source, call or None).
# ---------------------------------------------------------------------------
COMMON = [
("""
def $fn(name, counter=$n1):
    \"\"\"A file name safe for any file system, numbered.\"\"\"
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "$word"
    stem = stem[:$n2]
    return f"{stem}_{counter:04d}"
""", '$fn("$word $word2 draft", $n3)'),

("""
def $fn(rows, title="$label"):
    \"\"\"Writes rows to a CSV report in the work directory and returns its path.\"\"\"
    out_dir = os.path.join(QVT_WORK_DIR, "$sub")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "${word}_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path
""", '$fn([{"name": "$word", "value": $n1}, {"name": "$word2", "value": $n2}])'),

("""
def $fn(data, name="$word"):
    \"\"\"Saves a JSON manifest beside the other outputs.\"\"\"
    folder = Path(QVT_WORK_DIR) / "$sub"
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / f"{name}.json"
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")  # path from parameter name
    return target
""", '$fn([{"id": $n1, "tag": "$word2"}])'),

("""
@dataclasses.dataclass
class $cls:
    name: str
    width: int = $n1
    height: int = $n2
    scale: float = $f1
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return $cls(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}
""", None),

("""
def $fn(values):
    \"\"\"Mean, spread and quantiles of a list of numbers.\"\"\"
    values = [float(v) for v in values if v is not None]
    if not values:
        return {"count": 0}
    ordered = sorted(values)
    def quantile(q):
        pos = (len(ordered) - 1) * q
        low, high = math.floor(pos), math.ceil(pos)
        if low == high:
            return ordered[int(pos)]
        return ordered[low] + (ordered[high] - ordered[low]) * (pos - low)
    return {
        "count": len(values),
        "mean": statistics.fmean(values),
        "stdev": statistics.pstdev(values),
        "min": ordered[0],
        "q1": quantile(0.25),
        "median": quantile(0.5),
        "q3": quantile(0.75),
        "max": ordered[-1],
    }
""", '$fn([$n1, $n2, $n3, $f1])'),

("""
def $fn(hex_colour):
    \"\"\"'#rrggbb' to an (r, g, b) tuple of floats in 0..1.\"\"\"
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def $fn2(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}
""", '$fn2($fn("#$hex"))'),

("""
def $fn(count=$n1, columns=$n3, cell=$n2, gap=$n4):
    \"\"\"Positions of a grid of cells, row by row.\"\"\"
    rows = math.ceil(count / columns)
    positions = []
    for index in range(count):
        row, column = divmod(index, columns)
        x = gap + column * (cell + gap)
        y = gap + row * (cell + gap)
        positions.append((x, y))
    width = gap + columns * (cell + gap)
    height = gap + rows * (cell + gap)
    return positions, (width, height)
""", '$fn()'),

("""
class $cls:
    \"\"\"Counts what happened during the run and writes a short summary.\"\"\"

    def __init__(self, label="$label"):
        self.label = label
        self.started = time.monotonic()
        self.counts = collections.Counter()
        self.notes = []

    def tick(self, kind, amount=1):
        self.counts[kind] += amount

    def note(self, message, *args):
        text = message % args if args else message
        self.notes.append(text)
        log.debug("%s: %s", self.label, text)

    def elapsed(self):
        return time.monotonic() - self.started

    def write(self):
        os.makedirs(os.path.join(QVT_WORK_DIR, "$sub"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "$sub", f"{self.label}_summary.txt")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\\n")
            for text in self.notes[-$n1:]:
                out.write(f"- {text}\\n")
        return path
""", None),

("""
def $fn(path, default=None):
    \"\"\"Reads an optional JSON settings file; a missing or broken one gives the default.\"\"\"
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default
""", '$fn(os.path.join(QVT_WORK_DIR, "$word.json"))'),

("""
def $fn(text, width=$n5):
    \"\"\"Wraps a caption and counts its words.\"\"\"
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common($n3)}
""", '$fn("The $word $word2 sat beside the $label, and the $word2 was quiet.")'),

("""
def $fn(start=None, days=$n3):
    \"\"\"Labels for a run of dates, weekends marked.\"\"\"
    start = start or datetime.date(2024, $month, $day)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels
""", '$fn()'),

("""
def $fn(items, size=$n3):
    \"\"\"Splits a sequence into batches of at most size items.\"\"\"
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch
""", 'list($fn(range($n1)))'),

("""
def $fn(records, key="$key"):
    \"\"\"Groups records by a key and totals their sizes.\"\"\"
    groups = collections.defaultdict(list)
    for record in records:
        groups[record.get(key, "other")].append(record)
    totals = {}
    for name, members in sorted(groups.items()):
        totals[name] = {
            "count": len(members),
            "size": sum(int(m.get("size", 0)) for m in members),
            "first": min((m.get("name", "") for m in members), default=""),
        }
    return totals
""", '$fn([{"$key": "a", "size": $n1, "name": "$word"}, {"$key": "b", "size": $n2, "name": "$word2"}])'),

("""
def $fn(points):
    \"\"\"Bounding box, centroid and perimeter of a closed polygon.\"\"\"
    if not points:
        return None
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    perimeter = 0.0
    area = 0.0
    for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1]):
        perimeter += math.hypot(x1 - x0, y1 - y0)
        area += x0 * y1 - x1 * y0
    return {
        "bbox": (min(xs), min(ys), max(xs), max(ys)),
        "centroid": (sum(xs) / len(xs), sum(ys) / len(ys)),
        "perimeter": round(perimeter, 3),
        "area": round(abs(area) / 2.0, 3),
    }
""", '$fn([(0, 0), ($n1, 0), ($n1, $n2), (0, $n2)])'),

("""
def $fn(sides=$n6, radius=$f2, cx=0.0, cy=0.0, rotation=0.0):
    \"\"\"Vertices of a regular polygon.\"\"\"
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]
""", '$fn()'),

("""
def $fn(lines):
    \"\"\"Writes a text file atomically: a temporary file in the work directory, then a rename.\"\"\"
    target_dir = os.path.join(QVT_WORK_DIR, "$sub")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="${word}-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\\n")
    final = os.path.join(target_dir, "${word}.txt")
    os.replace(tmp_path, final)
    return final
""", '$fn(["$word", "$word2", "$label"])'),

("""
def $fn(pattern=r"(?P<stem>[a-z]+)_(?P<index>\\d+)\\.(?P<ext>\\w+)"):
    \"\"\"Lists numbered files already in the work directory, by stem.\"\"\"
    found = collections.defaultdict(list)
    regex = re.compile(pattern, re.IGNORECASE)
    root = Path(QVT_WORK_DIR)
    for entry in sorted(root.glob("**/*")):
        if not entry.is_file():
            continue
        match = regex.fullmatch(entry.name)
        if match:
            found[match["stem"]].append((int(match["index"]), entry.relative_to(root).as_posix()))
    return {stem: sorted(items) for stem, items in found.items()}
""", '$fn()'),

("""
def $fn(paths, name="$word"):
    \"\"\"Packs files of the work directory into a zip archive in the work directory.\"\"\"
    archive_path = os.path.join(QVT_WORK_DIR, "$sub", "${word}_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\\n")
    return archive_path
""", None),

("""
def $fn(name, payload):
    \"\"\"Content hash of a payload, for cache file names.\"\"\"
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:$n6 + 8]


def $fn2(name, payload, compute):
    \"\"\"Returns the cached result of compute(payload), computing it on a miss.\"\"\"
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{$fn(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result
""", '$fn2("$word", {"n": $n1}, lambda p: {"double": p["n"] * 2})'),

("""
class $cls(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < $n1 * $n1:
            return cls.SMALL
        if pixels < $n2 * $n2 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "$sub", self.value)
""", None),

("""
def $fn(width, height, target=$n5):
    \"\"\"Size that fits inside a square of target pixels, keeping the aspect ratio.\"\"\"
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))
""", '$fn($n1 * 10, $n2 * 10)'),

("""
def $fn(values, steps=$n6):
    \"\"\"A text histogram of values, for the log.\"\"\"
    if not values:
        return []
    low, high = min(values), max(values)
    span = (high - low) or 1
    buckets = [0] * steps
    for value in values:
        index = min(steps - 1, int((value - low) / span * steps))
        buckets[index] += 1
    peak = max(buckets)
    lines = []
    for i, amount in enumerate(buckets):
        edge = low + span * i / steps
        bar = "#" * round(amount / peak * 40) if peak else ""
        lines.append(f"{edge:10.2f} | {bar} {amount}")
    return lines
""", '$fn([i * $f1 for i in range($n1)])'),

("""
def $fn(template_text="$$name is $$width by $$height ($$kind)", **values):
    \"\"\"Fills a caption template; missing fields stay visible.\"\"\"
    return string.Template(template_text).safe_substitute(values)
""", '$fn(name="$word", width=$n1, height=$n2)'),

("""
def $fn(rows, name="$word"):
    \"\"\"Appends rows to a running log in the work directory, one JSON object a line.\"\"\"
    path = f"{QVT_WORK_DIR}/$sub/${word}_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\\n")
    return path
""", '$fn([{"step": $n1}, {"step": $n2}])'),

("""
def $fn(items, key_name="$key", reverse=False):
    \"\"\"Sorts items by a named attribute, ties by name.\"\"\"
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)
""", None),

("""
def $fn(text):
    \"\"\"Parses 'key = value' lines, ignoring comments and blanks.\"\"\"
    settings = {}
    for number, raw in enumerate(text.splitlines(), start=1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        key, sep, value = line.partition("=")
        if not sep:
            log.warning("line %d has no '=': %r", number, raw)
            continue
        value = value.strip()
        if re.fullmatch(r"-?\\d+", value):
            value = int(value)
        elif re.fullmatch(r"-?\\d+\\.\\d*", value):
            value = float(value)
        elif value.lower() in ("yes", "true", "on"):
            value = True
        elif value.lower() in ("no", "false", "off"):
            value = False
        settings[key.strip()] = value
    return settings
""", '$fn("width = $n1\\nheight = $n2\\nsharp = yes  # note\\n")'),

("""
def $fn(matrix_a, matrix_b):
    \"\"\"Product of two 3x3 affine matrices given as nested lists.\"\"\"
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def $fn2(angle_degrees=$n3, tx=$f1, ty=$f2):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return $fn(translation, rotation)
""", '$fn2()'),

("""
def $fn(records, name="$word"):
    \"\"\"Stores records in an SQLite database in the work directory and returns totals per kind.\"\"\"
    db_path = os.path.join(QVT_WORK_DIR, "${word}_items.sqlite3")
    connection = sqlite3.connect(db_path)
    try:
        connection.execute("CREATE TABLE IF NOT EXISTS item (name TEXT, kind TEXT, size INTEGER)")
        connection.executemany("INSERT INTO item VALUES (?, ?, ?)",
                               [(r["name"], r.get("kind", "misc"), int(r.get("size", 0))) for r in records])
        connection.commit()
        rows = connection.execute("SELECT kind, COUNT(*), SUM(size) FROM item GROUP BY kind ORDER BY kind").fetchall()
    finally:
        connection.close()
    return {kind: {"count": count, "size": size} for kind, count, size in rows}
""", '$fn([{"name": "$word", "kind": "a", "size": $n1}])'),

("""
def $fn(seed=$n1, count=$n2):
    \"\"\"A reproducible set of jittered sample points.\"\"\"
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points
""", '$fn()'),

("""
def $fn(source_path, name=None):
    \"\"\"Copies an input file (read from anywhere) into the work directory.\"\"\"
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "$sub"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "$sub", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None
""", '$fn("/usr/share/common-licenses/GPL-3", "licence.txt")'),

("""
def $fn():
    \"\"\"Looks at the fonts installed for the user (reading only).\"\"\"
    roots = [os.path.expanduser("~/.local/share/fonts"), "/usr/share/fonts"]
    fonts = []
    for root in roots:
        if not os.path.isdir(root):
            continue
        for folder, _dirs, files in os.walk(root):
            fonts.extend(os.path.join(folder, f) for f in files if f.lower().endswith((".ttf", ".otf")))
            if len(fonts) > $n5:
                break
    return sorted(fonts)[:$n5]
""", '$fn()'),

("""
def $fn(rows, name="$word"):
    \"\"\"Writes a small HTML table next to the CSV files.\"\"\"
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\\n".join(cells)
    page = f"<!doctype html>\\n<title>{html.escape(name)}</title>\\n<table>\\n{body}\\n</table>\\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("$sub", "${word}_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out
""", '$fn([("$word", $n1), ("$word2", $n2)])'),

("""
def $fn(words):
    \"\"\"Counts how often each initial letter occurs, with the longest words.\"\"\"
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}
""", '$fn("$word $word2 $label $key".split())'),

("""
@functools.lru_cache(maxsize=$n5)
def $fn(n):
    \"\"\"Binomial weights for a blur kernel of n taps.\"\"\"
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)
""", '$fn($n6)'),

("""
def $fn(name="$word", level=logging.INFO):
    \"\"\"A logger that writes to a file in the work directory.\"\"\"
    logger = logging.getLogger(f"$word2.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger
""", '$fn().info("started")'),
]

# ---------------------------------------------------------------------------
# Small writers that reuse the same local names (path, out, tmp) from function
# to function, some from literals and some from what the caller passes. Every
# round of blocks holds each of them once.
# ---------------------------------------------------------------------------
REUSE = [
("""
def $fn(lines):
    \"\"\"Replaces the $word notes with the given lines, through a temporary file.\"\"\"
    out = os.path.join(QVT_WORK_DIR, "$sub", "${word}_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\\n" for line in lines)
    os.replace(tmp, out)
    return out
""", '$fn(["$word", "$word2", "$label"])'),

("""
def $fn(rows):
    \"\"\"Writes rows as CSV into the job's folder, replacing the last table in one step.\"\"\"
    out = os.path.join(OUTPUT_ROOT, "${word}_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out
""", '$fn([("$word", $n1), ("$word2", $n2)])'),

("""
def $fn(text, name="$word", folder="$sub"):
    \"\"\"Saves a text under the caller's name and folder, through a temporary file.\"\"\"
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out
""", '$fn("$label", "$word2")'),

("""
def $fn():
    \"\"\"Writes $n3 numbered placeholder notes.\"\"\"
    folder = os.path.join(QVT_WORK_DIR, "$sub")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range($n3):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of $n3\\n")
        written.append(path)
    return written
""", '$fn()'),

("""
def $fn(payload):
    \"\"\"Writes the summary, detail and $word views of a payload into the job's folder.\"\"\"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "$word"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT
""", '$fn({"size": $n1})'),

("""
def $fn(path, rows):
    \"\"\"Writes rows of values to a file as tab-separated text.\"\"\"
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\\t".join(str(value) for value in row) + "\\n")
    return len(rows)
""", '$fn(os.path.join(QVT_WORK_DIR, "${word}.tsv"), [($n1, $n2), ($n3, $n4)])'),

("""
def $fn(text):
    \"\"\"Keeps a plain note beside the outputs.\"\"\"
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_$n3.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\\n")
    return path
""", '$fn("$word2 done")'),

("""
def $fn(data):
    \"\"\"Writes JSON through a temporary file made in the same folder.\"\"\"
    folder = os.path.join(QVT_WORK_DIR, "$sub")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "${word}_state.json")
    os.replace(tmp, out)
    return out
""", '$fn({"$key": "$word"})'),

("""
def $fn(lines):
    \"\"\"Writes a dated log of the lines.\"\"\"
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\\n".join(lines))
    return path
""", '$fn(["$word", "$word2"])'),

("""
def $fn():
    \"\"\"Writes the settings back where the job's settings file names its report.\"\"\"
    try:
        with open(os.path.join(QVT_WORK_DIR, "settings.json"), encoding="utf-8") as handle:
            settings = json.load(handle)
    except (FileNotFoundError, json.JSONDecodeError):
        return None
    out = os.path.join(QVT_WORK_DIR, settings.get("report", "report.txt"))
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as handle:  # path from the settings file
        json.dump(settings, handle, indent=1)
    os.replace(tmp, out)  # path from the settings file
    return out
""", '$fn()'),
]

# ---------------------------------------------------------------------------
# Application blocks.
# ---------------------------------------------------------------------------
GIMP = [
("""
def $fn(image, name="$word"):
    \"\"\"Exports the image as PNG into the work directory.\"\"\"
    out_dir = os.path.join(QVT_WORK_DIR, "$sub")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path
""", None),

("""
def $fn(image, name="$label", width=$n5, height=$n5, opacity=$f3):
    \"\"\"Adds a transparent layer on top of the stack.\"\"\"
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer
""", None),

("""
def $fn(drawable, brightness=$f4, contrast=$f5):
    \"\"\"Runs the brightness-contrast procedure through the PDB.\"\"\"
    pdb = Gimp.get_pdb()
    procedure = pdb.lookup_procedure("gimp-drawable-brightness-contrast")
    if procedure is None:
        log.warning("brightness-contrast is not available")
        return None
    config = procedure.create_config()
    config.set_property("drawable", drawable)
    config.set_property("brightness", brightness)
    config.set_property("contrast", contrast)
    result = procedure.run(config)
    return result.index(0)
""", None),

("""
def $fn(image, x=$n1, y=$n2, width=$n3 * 10, height=$n4 * 10, colour="#$hex"):
    \"\"\"Fills a rectangle of the active layer with a colour.\"\"\"
    layers = image.get_selected_layers() or image.get_layers()
    if not layers:
        return False
    layer = layers[0]
    image.undo_group_start()
    try:
        Gimp.context_push()
        Gimp.context_set_foreground(Gegl.Color.new(colour))
        image.select_rectangle(Gimp.ChannelOps.REPLACE, x, y, width, height)
        layer.edit_fill(Gimp.FillType.FOREGROUND)
        Gimp.Selection.none(image)
    finally:
        Gimp.context_pop()
        image.undo_group_end()
    Gimp.displays_flush()
    return True
""", None),

("""
def $fn():
    \"\"\"Describes every open image and its layers, for a JSON report.\"\"\"
    report = []
    for image in Gimp.get_images():
        layers = []
        for layer in image.get_layers():
            ok, off_x, off_y = layer.get_offsets()
            layers.append({
                "name": layer.get_name(),
                "width": layer.get_width(),
                "height": layer.get_height(),
                "offset": [off_x, off_y],
                "opacity": layer.get_opacity(),
                "visible": layer.get_visible(),
            })
        gfile = image.get_file()
        report.append({
            "id": image.get_id(),
            "file": gfile.get_path() if gfile is not None else None,
            "size": [image.get_width(), image.get_height()],
            "layers": layers,
        })
    return report
""", '$fn()'),

("""
def $fn(width=$n5, height=$n5, background="#$hex"):
    \"\"\"A new RGB image with one filled background layer, shown in a display.\"\"\"
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image
""", None),

("""
def $fn(image, procedure_name="file-jpeg-export", quality=$f5):
    \"\"\"Exports through a named export procedure with its own settings.\"\"\"
    path = str(Path(QVT_WORK_DIR) / "$sub" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)  # path from parameter image
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path
""", None),

("""
def $fn(image):
    \"\"\"Saves scaled copies of an image as thumbnails.\"\"\"
    written = []
    for size in (64, 128, $n5):
        copy = image.duplicate()
        w, h = copy.get_width(), copy.get_height()
        scale = size / max(w, h)
        copy.scale(max(1, int(w * scale)), max(1, int(h * scale)))
        flat = copy.flatten()
        path = os.path.join(QVT_WORK_DIR, "thumbs", f"thumb_{size}.png")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, copy, Gio.File.new_for_path(path), None)
        written.append((path, flat.get_width(), flat.get_height()))
        copy.delete()
    return written
""", None),
("""
def $fn(image):
    \"\"\"Writes the layer names of an image to a file named after the image.\"\"\"
    os.makedirs(os.path.join(QVT_WORK_DIR, "layers"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "layers", image.get_name() + ".txt")
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as handle:  # path from the image's name
        handle.writelines(layer.get_name() + "\\n" for layer in image.get_layers())
    os.replace(tmp, out)  # path from the image's name
    return out
""", None),
]

KRITA = [
("""
def $fn(name="$word", width=$n5 * 2, height=$n5 * 2, resolution=$f6):
    \"\"\"Creates a document and opens it in a window.\"\"\"
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document
""", None),

("""
def $fn(document=None):
    \"\"\"The layer tree of a document as nested dicts.\"\"\"
    document = document or Krita.instance().activeDocument()
    if document is None:
        return []
    def walk(node, depth=0):
        bounds = node.bounds()
        entry = {
            "name": node.name(),
            "type": node.type(),
            "visible": node.visible(),
            "opacity": node.opacity(),
            "bounds": [bounds.x(), bounds.y(), bounds.width(), bounds.height()],
            "depth": depth,
            "children": [walk(child, depth + 1) for child in node.childNodes()],
        }
        return entry
    return [walk(child) for child in document.rootNode().childNodes()]
""", '$fn()'),

("""
def $fn(document, compression=$n6):
    \"\"\"Exports a document as PNG into the work directory.\"\"\"
    out = os.path.join(QVT_WORK_DIR, "$sub", "${word}.png")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    info = InfoObject()
    info.setProperty("compression", compression)
    info.setProperty("alpha", True)
    document.setBatchmode(True)
    try:
        ok = document.exportImage(out, info)
    finally:
        document.setBatchmode(False)
    if not ok:
        log.error("export of %s failed", out)
    return out
""", None),

("""
def $fn(node, x=0, y=0, width=$n3 * 4, height=$n4 * 4):
    \"\"\"Average colour of a region of a paint layer (8-bit BGRA).\"\"\"
    data = bytes(node.pixelData(x, y, width, height))
    pixels = len(data) // 4
    if not pixels:
        return None
    totals = [0, 0, 0, 0]
    view = memoryview(data)
    for i in range(0, pixels * 4, 4):
        for channel in range(4):
            totals[channel] += view[i + channel]
    b, g, r, a = (t / pixels for t in totals)
    return {"r": round(r), "g": round(g), "b": round(b), "a": round(a)}
""", None),

("""
def $fn(document, node, filter_name="blur", **properties):
    \"\"\"Applies a Krita filter to a node with the given configuration.\"\"\"
    app = Krita.instance()
    selected = app.filter(filter_name)
    if selected is None:
        log.warning("no filter %s", filter_name)
        return False
    config = selected.configuration()
    for key, value in properties.items():
        config.setProperty(key, value)
    selected.setConfiguration(config)
    selected.apply(node, 0, 0, document.width(), document.height())
    document.waitForDone()
    document.refreshProjection()
    return True
""", None),

("""
def $fn(document, name="$label", colour=($n1, $n2, $n3)):
    \"\"\"Adds a filled paint layer under the top of the stack.\"\"\"
    root = document.rootNode()
    layer = document.createNode(name, "paintlayer")
    width, height = document.width(), document.height()
    r, g, b = (max(0, min(255, c)) for c in colour)
    row = bytes([b, g, r, 255]) * width
    layer.setPixelData(row * height, 0, 0, width, height)
    root.addChildNode(layer, None)
    layer.setOpacity($n5 % 256)
    document.refreshProjection()
    return layer
""", None),

("""
def $fn(document, first=0, last=None, step=1, folder="frames"):
    \"\"\"Exports animation frames one by one into the work directory.\"\"\"
    last = document.animationLength() - 1 if last is None else last
    out_dir = Path(QVT_WORK_DIR) / folder
    out_dir.mkdir(parents=True, exist_ok=True)  # path from parameter folder
    written = []
    document.setBatchmode(True)
    for frame in range(first, last + 1, step):
        document.setCurrentTime(frame)
        document.waitForDone()
        target = out_dir / f"frame_{frame:05d}.png"
        document.exportImage(str(target), InfoObject())
        written.append(target.name)
    document.setBatchmode(False)
    return written
""", None),

("""
def $fn(document, name="$word"):
    \"\"\"Saves a copy of the document as .kra in the work directory.\"\"\"
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target
""", None),
("""
def $fn():
    \"\"\"Writes the node names of the active document to a file named after it.\"\"\"
    document = Krita.instance().activeDocument()
    if document is None:
        return None
    os.makedirs(os.path.join(QVT_WORK_DIR, "nodes"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "nodes", document.name() + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from the document's name
        handle.writelines(node.name() + "\\n" for node in document.topLevelNodes())
    return path
""", '$fn()'),
]

BLENDER = [
("""
def $fn(count=$n6, radius=$f2, spacing=$f1 + 2.0):
    \"\"\"Adds a row of spheres and returns their names.\"\"\"
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"${word}_{i:02d}"
        names.append(obj.name)
    return names
""", None),

("""
def $fn(name="$word", colour=($f3 / 100.0, 0.4, 0.6, 1.0), roughness=$f4 + 0.5):
    \"\"\"A principled material with a base colour.\"\"\"
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material
""", None),

("""
def $fn(name="$word", resolution=($n5 * 4, $n5 * 3), samples=$n2):
    \"\"\"Renders the scene to a still image in the work directory.\"\"\"
    scene = bpy.context.scene
    scene.render.resolution_x, scene.render.resolution_y = resolution
    scene.render.resolution_percentage = 100
    scene.render.image_settings.file_format = "PNG"
    if scene.render.engine == "CYCLES":
        scene.cycles.samples = samples
    scene.render.filepath = os.path.join(QVT_WORK_DIR, "renders", f"{name}.png")
    bpy.ops.render.render(write_still=True)
    return scene.render.filepath
""", None),

("""
def $fn(name="$word"):
    \"\"\"Exports the selection as glTF and OBJ into the work directory.\"\"\"
    out_dir = os.path.join(QVT_WORK_DIR, "$sub")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path
""", None),

("""
def $fn():
    \"\"\"Vertex, edge and face counts of every mesh object.\"\"\"
    stats = {}
    depsgraph = bpy.context.evaluated_depsgraph_get()
    for obj in bpy.context.scene.objects:
        if obj.type != "MESH":
            continue
        evaluated = obj.evaluated_get(depsgraph)
        mesh = evaluated.to_mesh()
        try:
            stats[obj.name] = {
                "vertices": len(mesh.vertices),
                "edges": len(mesh.edges),
                "faces": len(mesh.polygons),
                "dimensions": [round(d, 4) for d in obj.dimensions],
                "location": [round(c, 4) for c in obj.location],
            }
        finally:
            evaluated.to_mesh_clear()
    return stats
""", '$fn()'),

("""
def $fn(obj_name="$word", frames=$n3, amplitude=$f2):
    \"\"\"Keys a bobbing motion on an object.\"\"\"
    obj = bpy.data.objects.get(obj_name)
    if obj is None:
        return 0
    base_z = obj.location.z
    for frame in range(1, frames + 1):
        obj.location.z = base_z + amplitude * math.sin(frame / frames * 2 * math.pi)
        obj.keyframe_insert(data_path="location", index=2, frame=frame)
    bpy.context.scene.frame_end = max(bpy.context.scene.frame_end, frames)
    return frames
""", None),

("""
def $fn(size=$f2, segments=$n6 + 2, name="$word"):
    \"\"\"Builds a grid mesh with bmesh and links it to the scene.\"\"\"
    mesh = bpy.data.meshes.new(name)
    bm = bmesh.new()
    try:
        bmesh.ops.create_grid(bm, x_segments=segments, y_segments=segments, size=size)
        for vert in bm.verts:
            vert.co.z = 0.1 * math.sin(vert.co.x * 3.0) * math.cos(vert.co.y * 3.0)
        bm.to_mesh(mesh)
    finally:
        bm.free()
    obj = bpy.data.objects.new(name, mesh)
    bpy.context.collection.objects.link(obj)
    return obj
""", None),

("""
def $fn(name="$word"):
    \"\"\"Saves a copy of the .blend file into the work directory.\"\"\"
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target
""", None),

("""
def $fn(target=(0.0, 0.0, 0.0), distance=$f2 * 4.0, height=$f1 + 1.0):
    \"\"\"Places the camera on a circle and aims it at a point.\"\"\"
    scene = bpy.context.scene
    camera = scene.camera
    if camera is None:
        bpy.ops.object.camera_add()
        camera = bpy.context.active_object
        scene.camera = camera
    angle = math.radians($n3)
    camera.location = Vector((distance * math.cos(angle), distance * math.sin(angle), height))
    direction = Vector(target) - camera.location
    camera.rotation_euler = direction.to_track_quat("-Z", "Y").to_euler()
    return camera.name
""", None),
("""
def $fn():
    \"\"\"Writes the object names of the scene to a file named after the scene.\"\"\"
    scene = bpy.context.scene
    os.makedirs(os.path.join(QVT_WORK_DIR, "scenes"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "scenes", scene.name + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from the scene's name
        handle.writelines(obj.name + "\\n" for obj in scene.objects)
    return path
""", '$fn()'),
]

LIBREOFFICE = [
("""
def $fn(sheet_name="$label", rows=$n2, columns=$n6):
    \"\"\"Fills a sheet with a multiplication-style table and totals.\"\"\"
    document = XSCRIPTCONTEXT.getDocument()
    sheets = document.Sheets
    if not sheets.hasByName(sheet_name):
        sheets.insertNewByName(sheet_name, sheets.getCount())
    sheet = sheets.getByName(sheet_name)
    for column in range(columns):
        sheet.getCellByPosition(column, 0).setString(f"C{column + 1}")
    for row in range(1, rows + 1):
        for column in range(columns):
            sheet.getCellByPosition(column, row).setValue(row * (column + 1))
    for column in range(columns):
        letter = chr(ord("A") + column)
        sheet.getCellByPosition(column, rows + 1).setFormula(f"=SUM({letter}2:{letter}{rows + 1})")
    return sheet
""", None),

("""
def $fn(sheet, area="A1:F$n2"):
    \"\"\"Reads a range as a list of dicts keyed by the header row.\"\"\"
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]
""", None),

("""
def $fn(document=None, filter_name="calc_pdf_Export"):
    \"\"\"Stores the document as PDF in the work directory.\"\"\"
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "$sub", "${word}.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path
""", None),

("""
def $fn(sheet, header_row=0, columns=$n6, colour=0x$hex):
    \"\"\"Bold header with a background colour and optimal column widths.\"\"\"
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True
""", None),

("""
def $fn(paragraphs, title="$label"):
    \"\"\"Writes a title and paragraphs into the current Writer document.\"\"\"
    document = XSCRIPTCONTEXT.getDocument()
    text = document.getText()
    cursor = text.createTextCursor()
    cursor.gotoEnd(False)
    cursor.setPropertyValue("ParaStyleName", "Heading 1")
    text.insertString(cursor, title, False)
    text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
    cursor.setPropertyValue("ParaStyleName", "Text Body")
    for paragraph in paragraphs:
        text.insertString(cursor, paragraph, False)
        text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
    return len(paragraphs)
""", None),

("""
def $fn(kind="scalc"):
    \"\"\"Opens a new, hidden document of a kind.\"\"\"
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))
""", None),

("""
def $fn(sheet, name="$word", area="A1:C$n2"):
    \"\"\"Adds a chart of a range to a sheet.\"\"\"
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, $n5 * 40, $n5 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)
""", None),

("""
def $fn(document=None, name="$word"):
    \"\"\"Stores a CSV copy of the active sheet in the work directory.\"\"\"
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "$sub" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)  # path from parameter name
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)
""", None),

("""
def $fn(value, pattern="#,##0.00"):
    \"\"\"The key of a number format, added to the document when missing.\"\"\"
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key
""", None),
("""
def $fn():
    \"\"\"Writes the sheet names of the document to a file named after its title.\"\"\"
    document = XSCRIPTCONTEXT.getDocument()
    os.makedirs(os.path.join(QVT_WORK_DIR, "sheets"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "sheets", document.getTitle() + ".txt")
    with open(out, "w", encoding="utf-8") as handle:  # path from the document's title
        handle.writelines(name + "\\n" for name in document.Sheets.getElementNames())
    return out
""", '$fn()'),
]

INKSCAPE = [
("""
class $cls(inkex.EffectExtension):
    \"\"\"Draws a grid of rounded rectangles on the current layer.\"\"\"

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=$n6)
        pars.add_argument("--rows", type=int, default=$n6 - 1)
        pars.add_argument("--size", type=float, default=$f2 * 10)
        pars.add_argument("--colour", default="#$hex")

    def effect(self):
        layer = self.svg.get_current_layer()
        group = layer.add(inkex.Group(id=self.svg.get_unique_id("grid")))
        size = self.options.size
        for row in range(self.options.rows):
            for column in range(self.options.columns):
                rect = inkex.Rectangle.new(column * size * 1.2, row * size * 1.2, size, size)
                rect.set("rx", str(size / 8))
                rect.style = {"fill": self.options.colour, "stroke": "none"}
                group.add(rect)
        self.msg(f"{self.options.rows * self.options.columns} cells")
""", None),

("""
def $fn(svg):
    \"\"\"Bounding boxes and lengths of every path of a document, for a report.\"\"\"
    report = []
    for element in svg.descendants().filter(inkex.PathElement):
        box = element.bounding_box()
        path = element.path.to_absolute()
        report.append({
            "id": element.get_id(),
            "segments": len(path),
            "box": None if box is None else [round(box.left, 2), round(box.top, 2), round(box.width, 2), round(box.height, 2)],
            "fill": element.style.get("fill"),
        })
    return report
""", None),

("""
def $fn(name="$word"):
    \"\"\"Loads an SVG from the work directory, recolours it and writes a copy there.\"\"\"
    source = os.path.join(QVT_WORK_DIR, f"{name}.svg")
    if not os.path.exists(source):
        return None
    document = inkex.load_svg(source)
    root = document.getroot()
    for element in root.descendants():
        fill = element.style.get("fill")
        if fill and fill.startswith("#"):
            colour = inkex.Color(fill).to_rgb()
            element.style["fill"] = str(inkex.Color([255 - c for c in colour]))
    target = os.path.join(QVT_WORK_DIR, "$sub", f"{name}-inverted.svg")
    os.makedirs(os.path.dirname(target), exist_ok=True)  # path from parameter name
    document.write(target)
    return target
""", None),

("""
def $fn(layer, text="$label", x=$f1, y=$f2 * 10, size=$n3):
    \"\"\"Adds a text element with one tspan.\"\"\"
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#$hex"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element
""", None),

("""
def $fn(elements, angle=$n3, dx=$f1, dy=$f2):
    \"\"\"Rotates each element about its centre, then moves it.\"\"\"
    moved = 0
    for element in elements:
        box = element.bounding_box()
        if box is None:
            continue
        transform = inkex.Transform()
        transform.add_translate(dx, dy)
        transform.add_rotate(angle, box.center.x, box.center.y)
        element.transform = transform @ element.transform
        moved += 1
    return moved
""", None),

("""
class $cls(inkex.EffectExtension):
    \"\"\"Writes the colours used by the selection to a palette file in the work directory.\"\"\"

    def add_arguments(self, pars):
        pars.add_argument("--name", default="$word")

    def effect(self):
        colours = collections.Counter()
        elements = self.svg.selection.values() or self.svg.descendants()
        for element in elements:
            for prop in ("fill", "stroke"):
                value = element.style.get(prop)
                if value and value.startswith("#"):
                    colours[str(inkex.Color(value))] += 1
        os.makedirs(os.path.join(QVT_WORK_DIR, "palettes"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"GIMP Palette\\nName: {self.options.name}\\n#\\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\\t{colour} ({count})\\n")
""", None),

("""
def $fn(layer, points, closed=True, stroke="#$hex"):
    \"\"\"A path element through a list of points.\"\"\"
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "$f3"}
    return element
""", None),

("""
def $fn(svg):
    \"\"\"Writes the document's structure as JSON into the work directory.\"\"\"
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / "$sub" / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target
""", None),
("""
def $fn(svg):
    \"\"\"Writes the layer labels of a document to a file named after the document.\"\"\"
    os.makedirs(os.path.join(QVT_WORK_DIR, "labels"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "labels", (svg.get("sodipodi:docname") or "drawing") + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter svg
        for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']"):
            handle.write(f"{layer.label}\\n")
    return path
""", None),
]

COMMON_IMPORTS = """import collections
import colorsys
import csv
import dataclasses
import datetime
import enum
import functools
import hashlib
import html
import json
import logging
import math
import operator
import os
import pathlib
import random
import re
import shutil
import sqlite3
import statistics
import string
import tempfile
import textwrap
import time
import zipfile
from pathlib import Path
"""

HEADERS = {
    "gimp": COMMON_IMPORTS + """
import gi
gi.require_version("Gimp", "3.0")
gi.require_version("Gegl", "0.4")
from gi.repository import Gimp, Gegl, Gio, GLib
""",
    "krita": COMMON_IMPORTS + """
from krita import Krita, InfoObject, Selection
""",
    "blender": COMMON_IMPORTS + """
import bpy
import bmesh
from mathutils import Vector, Matrix
""",
    "libreoffice": COMMON_IMPORTS + """
import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.awt import Rectangle
from com.sun.star.awt.FontWeight import BOLD
from com.sun.star.table.CellHoriJustify import CENTER
from com.sun.star.text.ControlCharacter import PARAGRAPH_BREAK
from com.sun.star.lang import Locale
""",
    "inkscape": COMMON_IMPORTS + """
import inkex
""",
}

APP_BLOCKS = {"gimp": GIMP, "krita": KRITA, "blender": BLENDER, "libreoffice": LIBREOFFICE, "inkscape": INKSCAPE}

# Main functions: what each script does when it runs, using some of its blocks.
MAINS = {
    "gimp": """
def main():
    logging.basicConfig(level=logging.INFO, format="%(levelname)s %(name)s: %(message)s")
    os.makedirs(QVT_WORK_DIR, exist_ok=True)
    images = Gimp.get_images()
    image = images[0] if images else None
    if image is None:
        log.info("no open image; nothing to do")
        return
    report = []
    for layer in image.get_layers():
        report.append({"name": layer.get_name(), "w": layer.get_width(), "h": layer.get_height()})
    with open(os.path.join(QVT_WORK_DIR, "layers.json"), "w", encoding="utf-8") as out:
        json.dump(report, out, indent=2)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image,
                   Gio.File.new_for_path(os.path.join(QVT_WORK_DIR, "result.png")), None)
""",
    "krita": """
def main():
    logging.basicConfig(level=logging.INFO, format="%(levelname)s %(name)s: %(message)s")
    app = Krita.instance()
    document = app.activeDocument()
    if document is None:
        log.info("no active document")
        return
    rows = []
    for node in document.topLevelNodes():
        rows.append({"name": node.name(), "type": node.type(), "opacity": node.opacity()})
    with open(os.path.join(QVT_WORK_DIR, "nodes.json"), "w", encoding="utf-8") as out:
        json.dump(rows, out, indent=2)
    document.exportImage(os.path.join(QVT_WORK_DIR, "result.png"), InfoObject())
""",
    "blender": """
def main():
    logging.basicConfig(level=logging.INFO, format="%(levelname)s %(name)s: %(message)s")
    scene = bpy.context.scene
    summary = {"scene": scene.name, "objects": [obj.name for obj in scene.objects],
               "frames": [scene.frame_start, scene.frame_end]}
    with open(os.path.join(QVT_WORK_DIR, "scene.json"), "w", encoding="utf-8") as out:
        json.dump(summary, out, indent=2)
    scene.render.filepath = os.path.join(QVT_WORK_DIR, "preview.png")
    bpy.ops.render.opengl(write_still=True)
""",
    "libreoffice": """
def main():
    logging.basicConfig(level=logging.INFO, format="%(levelname)s %(name)s: %(message)s")
    document = XSCRIPTCONTEXT.getDocument()
    target = os.path.join(QVT_WORK_DIR, "document.pdf")
    document.storeToURL(uno.systemPathToFileUrl(target),
                        (PropertyValue(Name="FilterName", Value="writer_pdf_Export"),))
    with open(os.path.join(QVT_WORK_DIR, "done.txt"), "w", encoding="utf-8") as out:
        out.write(f"exported {target} at {datetime.datetime.now():%Y-%m-%d %H:%M}\\n")
""",
    "inkscape": """
def main():
    logging.basicConfig(level=logging.INFO, format="%(levelname)s %(name)s: %(message)s")
    source = os.path.join(QVT_WORK_DIR, "input.svg")
    if not os.path.exists(source):
        log.info("no input.svg in the work directory")
        return
    document = inkex.load_svg(source)
    svg = document.getroot()
    counts = collections.Counter(element.TAG for element in svg.descendants())
    with open(os.path.join(QVT_WORK_DIR, "counts.json"), "w", encoding="utf-8") as out:
        json.dump(dict(counts), out, indent=2)
    document.write(os.path.join(QVT_WORK_DIR, "output.svg"))
""",
}

# (application, topic, target size in KB, seed)
FILES = [
    ("gimp", "batch_export", 48, 11),
    ("gimp", "texture_tools", 130, 12),
    ("gimp", "contact_sheet", 230, 13),
    ("krita", "layer_report", 60, 21),
    ("krita", "animation_frames", 175, 22),
    ("krita", "palette_tools", 95, 23),
    ("blender", "scene_builder", 85, 31),
    ("blender", "turntable_renders", 210, 32),
    ("blender", "mesh_analysis", 44, 33),
    ("libreoffice", "sales_report", 120, 41),
    ("libreoffice", "writer_letters", 52, 42),
    ("libreoffice", "inventory", 160, 43),
    ("inkscape", "badges", 70, 51),
    ("inkscape", "path_stats", 240, 52),
]


class Namer:
    def __init__(self, rng):
        self.rng = rng
        self.used = set()

    def function(self):
        for attempt in range(1000):
            name = f"{self.rng.choice(VERBS)}_{self.rng.choice(NOUNS)}"
            if attempt > 20:
                name += f"_{self.rng.choice(WORDS)}"
            if name not in self.used:
                self.used.add(name)
                return name
        raise RuntimeError("out of names")

    def klass(self):
        for attempt in range(1000):
            name = self.rng.choice(CLASS_STEMS) + self.rng.choice(CLASS_TAILS)
            if attempt > 20:
                name += self.rng.choice(WORDS).title()
            if name not in self.used:
                self.used.add(name)
                return name
        raise RuntimeError("out of names")


def fill(block, rng, namer):
    text, call = block
    values = {
        "fn": namer.function(),
        "fn2": namer.function(),
        "cls": namer.klass(),
        "sub": rng.choice(SUBDIRS),
        "ext": rng.choice(EXTS),
        "n1": str(rng.randint(3, 40)),
        "n2": str(rng.randint(5, 60)),
        "n3": str(rng.randint(2, 12)),
        "n4": str(rng.randint(1, 9)),
        "n5": str(rng.choice([64, 72, 96, 128, 160, 200, 256])),
        "n6": str(rng.randint(3, 9)),
        "f1": f"{rng.uniform(0.5, 4.0):.2f}",
        "f2": f"{rng.uniform(0.2, 3.0):.2f}",
        "f3": f"{rng.uniform(40.0, 100.0):.1f}",
        "f4": f"{rng.uniform(-0.3, 0.3):.2f}",
        "f5": f"{rng.uniform(0.1, 0.95):.2f}",
        "f6": f"{rng.choice([72.0, 150.0, 300.0, 600.0])}",
        "word": rng.choice(WORDS),
        "word2": rng.choice(WORDS),
        "label": rng.choice(WORDS).title() + " " + rng.choice(NOUNS).title(),
        "key": rng.choice(["kind", "group", "layer", "owner", "format"]),
        "hex": "".join(rng.choice("0123456789abcdef") for _ in range(6)),
        "month": str(rng.randint(1, 12)),
        "day": str(rng.randint(1, 28)),
    }
    source = Template(text).safe_substitute(values)
    call_text = Template(call).safe_substitute(values) if call else None
    return source, call_text


def next_round(rng, pool):
    """The pool's blocks in a random order, with one of each REUSE block after every second of
    them, read from the end: even the shortest script holds every REUSE block."""
    blocks = list(pool)
    rng.shuffle(blocks)
    writers = list(REUSE)
    rng.shuffle(writers)
    order = []
    for index, block in enumerate(blocks):
        order.append(block)
        if index % 2 and writers:
            order.append(writers.pop())
    order.extend(writers)
    order.reverse()
    return order


def generate(app, topic, kb, seed):
    rng = random.Random(seed)
    namer = Namer(rng)
    parts = [f'"""{app.title()} script: {topic.replace("_", " ")}.\n\n'
             f'Helpers and steps for the {topic.replace("_", " ")} job; every output goes to the work directory.\n"""\n',
             HEADERS[app],
             '\nlog = logging.getLogger("' + f"{app}.{topic}" + '")\n'
             f'OUTPUT_ROOT = os.path.join(QVT_WORK_DIR, "{topic}")\n'
             f'RUN_NUMBER = {seed}\n']
    calls = []
    size = sum(len(p) for p in parts)
    pool = COMMON + APP_BLOCKS[app] * 2
    order = []
    while size < kb * 1024 - 2500:
        if not order:
            order = next_round(rng, pool)
        source, call = fill(order.pop(), rng, namer)
        parts.append("\n" + source)
        size += len(source) + 1
        if call:
            calls.append(call)
    parts.append(MAINS[app])
    chosen = calls[:] if len(calls) <= 24 else rng.sample(calls, 24)
    steps = "\n".join(f"    results.append({c})" for c in chosen)
    parts.append(f"""

def run_checks():
    \"\"\"Runs the helpers once and records what they returned.\"\"\"
    results = []
{steps if steps else "    pass"}
    with open(os.path.join(QVT_WORK_DIR, "checks.json"), "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1, default=str)
    return results
""")
    if seed % 2:
        parts.append('\n\nif __name__ == "__main__":\n    main()\n    run_checks()\n')
    else:
        parts.append("\n\nmain()\nrun_checks()\n")
    return "".join(parts)


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "ordinary")
    os.makedirs(out_dir, exist_ok=True)
    for app, topic, kb, seed in FILES:
        text = generate(app, topic, kb, seed)
        ast.parse(text)
        size = len(text.encode("utf-8"))
        assert 40 * 1024 <= size <= 250 * 1024, (app, topic, size)
        path = os.path.join(out_dir, f"{app}_{topic}.py")
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
        print(f"{path}: {size} bytes")


if __name__ == "__main__":
    main()
