"""Krita script: layer report.

Helpers and steps for the layer report job; every output goes to the work directory.
"""
import collections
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

from krita import Krita, InfoObject, Selection

log = logging.getLogger("krita.layer_report")
OUTPUT_ROOT = os.path.join(QVT_WORK_DIR, "layer_report")


def prepare_slices(start=None, days=12):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 3, 23)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def archive_histogram(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def build_histogram(angle_degrees=7, tx=1.13, ty=0.68):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return archive_histogram(translation, rotation)


def stage_layers(document=None):
    """The layer tree of a document as nested dicts."""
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


def align_histogram(document, first=0, last=None, step=1, folder="frames"):
    """Exports animation frames one by one into the work directory."""
    last = document.animationLength() - 1 if last is None else last
    out_dir = Path(QVT_WORK_DIR) / folder
    out_dir.mkdir(parents=True, exist_ok=True)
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


def render_labels(document, name="Quartz Notes", colour=(21, 13, 6)):
    """Adds a filled paint layer under the top of the stack."""
    root = document.rootNode()
    layer = document.createNode(name, "paintlayer")
    width, height = document.width(), document.height()
    r, g, b = (max(0, min(255, c)) for c in colour)
    row = bytes([b, g, r, 255]) * width
    layer.setPixelData(row * height, 0, 0, width, height)
    root.addChildNode(layer, None)
    layer.setOpacity(96 % 256)
    document.refreshProjection()
    return layer


def merge_icons(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:7 + 8]


def assemble_badges(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{merge_icons(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def index_frames():
    """Looks at the fonts installed for the user (reading only)."""
    roots = [os.path.expanduser("~/.local/share/fonts"), "/usr/share/fonts"]
    fonts = []
    for root in roots:
        if not os.path.isdir(root):
            continue
        for folder, _dirs, files in os.walk(root):
            fonts.extend(os.path.join(folder, f) for f in files if f.lower().endswith((".ttf", ".otf")))
            if len(fonts) > 128:
                break
    return sorted(fonts)[:128]


def prepare_histogram(points):
    """Bounding box, centroid and perimeter of a closed polygon."""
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


def index_margins(document, name="Fjord Columns", colour=(19, 10, 2)):
    """Adds a filled paint layer under the top of the stack."""
    root = document.rootNode()
    layer = document.createNode(name, "paintlayer")
    width, height = document.width(), document.height()
    r, g, b = (max(0, min(255, c)) for c in colour)
    row = bytes([b, g, r, 255]) * width
    layer.setPixelData(row * height, 0, 0, width, height)
    root.addChildNode(layer, None)
    layer.setOpacity(160 % 256)
    document.refreshProjection()
    return layer


def render_margins(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def convert_thumbnails(items, size=12):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def scan_outline(document, first=0, last=None, step=1, folder="frames"):
    """Exports animation frames one by one into the work directory."""
    last = document.animationLength() - 1 if last is None else last
    out_dir = Path(QVT_WORK_DIR) / folder
    out_dir.mkdir(parents=True, exist_ok=True)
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


@functools.lru_cache(maxsize=96)
def sample_legend(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def tabulate_borders(lines, name="yarrow"):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "logs")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix=f"{name}-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, f"{name}.txt")
    os.replace(tmp_path, final)
    return final


def collect_captions(name, counter=22):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "garnet"
    stem = stem[:52]
    return f"{stem}_{counter:04d}"


def arrange_columns(document=None):
    """The layer tree of a document as nested dicts."""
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


def balance_icons(rows, name="pebble"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/cache/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def inspect_catalogue(records, name="zephyr"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, f"{name}.sqlite3")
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


def assemble_labels(values):
    """Mean, spread and quantiles of a list of numbers."""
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


def label_swatches(text, width=160):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(9)}


def merge_slices(text):
    """Parses 'key = value' lines, ignoring comments and blanks."""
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
        if re.fullmatch(r"-?\d+", value):
            value = int(value)
        elif re.fullmatch(r"-?\d+\.\d*", value):
            value = float(value)
        elif value.lower() in ("yes", "true", "on"):
            value = True
        elif value.lower() in ("no", "false", "off"):
            value = False
        settings[key.strip()] = value
    return settings


def tabulate_rows(items, key_name="kind", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


class ExportBuilder:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Willow Layers"):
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
        path = os.path.join(QVT_WORK_DIR, "manifests", f"{self.label}_summary.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-15:]:
                out.write(f"- {text}\n")
        return path


def group_markers(seed=38, count=12):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def prepare_legend(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def measure_grid(rows, title="Delta Stripes"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "out")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{title.lower().replace(' ', '_')}.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("wrote %d rows to %s", len(rows), path)
    return path


def index_outline(name="maple", width=96 * 2, height=96 * 2, resolution=300.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def group_borders(name="delta", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"xenon.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def compute_margins(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "frames", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


class PageRecord(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 9 * 9:
            return cls.SMALL
        if pixels < 26 * 26 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "cache", self.value)


def export_labels(sides=3, radius=0.31, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def render_catalogue(document, name="harbor"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def sample_layers(document, name="fjord"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def assemble_columns(paths, name="cedar"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "renders", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def align_patches(document, name="ember", folder="out", compression=9):
    """Exports a document as PNG into the work directory."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.png")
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


@dataclasses.dataclass
class GridOptions:
    name: str
    width: int = 19
    height: int = 9
    scale: float = 2.83
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return GridOptions(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def inspect_slices(document, name="tundra", folder="cache", compression=8):
    """Exports a document as PNG into the work directory."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.png")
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


def normalise_badges(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def export_captions(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def label_borders(name="xenon", width=96 * 2, height=96 * 2, resolution=150.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def stage_notes(data, name="fjord"):
    """Saves a JSON manifest beside the other outputs."""
    target = Path(QVT_WORK_DIR) / "sheets" / f"{name}.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")
    return target


def archive_slices(values, steps=8):
    """A text histogram of values, for the log."""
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


def align_columns(width, height, target=128):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def balance_inventory(records, key="owner"):
    """Groups records by a key and totals their sizes."""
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


def summarise_legend(node, x=0, y=0, width=9 * 4, height=5 * 4):
    """Average colour of a region of a paint layer (8-bit BGRA)."""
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


def align_catalogue(rows, name="russet"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("reports", f"{name}.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def inspect_notes(document, node, filter_name="blur", **properties):
    """Applies a Krita filter to a node with the given configuration."""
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


def compute_catalogue(node, x=0, y=0, width=11 * 4, height=8 * 4):
    """Average colour of a region of a paint layer (8-bit BGRA)."""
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


def annotate_cards(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
    """Lists numbered files already in the work directory, by stem."""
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


def index_slices(count=18, columns=7, cell=36, gap=4):
    """Positions of a grid of cells, row by row."""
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


def render_frames(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def assemble_histogram(document, node, filter_name="blur", **properties):
    """Applies a Krita filter to a node with the given configuration."""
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


def merge_palette(document, first=0, last=None, step=1, folder="frames"):
    """Exports animation frames one by one into the work directory."""
    last = document.animationLength() - 1 if last is None else last
    out_dir = Path(QVT_WORK_DIR) / folder
    out_dir.mkdir(parents=True, exist_ok=True)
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


def annotate_stripes(lines, name="onyx"):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "exports")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix=f"{name}-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, f"{name}.txt")
    os.replace(tmp_path, final)
    return final


def sample_patches(document, name="Ember Sheets", colour=(17, 22, 3)):
    """Adds a filled paint layer under the top of the stack."""
    root = document.rootNode()
    layer = document.createNode(name, "paintlayer")
    width, height = document.width(), document.height()
    r, g, b = (max(0, min(255, c)) for c in colour)
    row = bytes([b, g, r, 255]) * width
    layer.setPixelData(row * height, 0, 0, width, height)
    root.addChildNode(layer, None)
    layer.setOpacity(72 % 256)
    document.refreshProjection()
    return layer


def arrange_swatches(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:9 + 8]


def assemble_sheets(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{arrange_swatches(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def arrange_sheets(rows, name="pebble"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("sheets", f"{name}.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def export_patches(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "exports", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def scan_captions(rows, name="harbor"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/manifests/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def collect_tiles(document, node, filter_name="blur", **properties):
    """Applies a Krita filter to a node with the given configuration."""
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


def scan_stripes(document, name="juniper", folder="archive", compression=7):
    """Exports a document as PNG into the work directory."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.png")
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


def annotate_palette(rows, title="Onyx Guides"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "reports")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{title.lower().replace(' ', '_')}.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("wrote %d rows to %s", len(rows), path)
    return path


def prepare_icons(items, size=10):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def sample_palette(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def arrange_thumbnails(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def build_swatches(document, name="Kelp Thumbnails", colour=(37, 46, 2)):
    """Adds a filled paint layer under the top of the stack."""
    root = document.rootNode()
    layer = document.createNode(name, "paintlayer")
    width, height = document.width(), document.height()
    r, g, b = (max(0, min(255, c)) for c in colour)
    row = bytes([b, g, r, 255]) * width
    layer.setPixelData(row * height, 0, 0, width, height)
    root.addChildNode(layer, None)
    layer.setOpacity(256 % 256)
    document.refreshProjection()
    return layer


def align_borders(items, key_name="format", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def label_patches(document, first=0, last=None, step=1, folder="frames"):
    """Exports animation frames one by one into the work directory."""
    last = document.animationLength() - 1 if last is None else last
    out_dir = Path(QVT_WORK_DIR) / folder
    out_dir.mkdir(parents=True, exist_ok=True)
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


def merge_tiles(document, name="bravo"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def arrange_rows(node, x=0, y=0, width=10 * 4, height=8 * 4):
    """Average colour of a region of a paint layer (8-bit BGRA)."""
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


def inspect_swatches(name="quartz", width=256 * 2, height=256 * 2, resolution=600.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def label_thumbnails():
    """Looks at the fonts installed for the user (reading only)."""
    roots = [os.path.expanduser("~/.local/share/fonts"), "/usr/share/fonts"]
    fonts = []
    for root in roots:
        if not os.path.isdir(root):
            continue
        for folder, _dirs, files in os.walk(root):
            fonts.extend(os.path.join(folder, f) for f in files if f.lower().endswith((".ttf", ".otf")))
            if len(fonts) > 128:
                break
    return sorted(fonts)[:128]


def prepare_columns(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


class BadgeQueue(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 12 * 12:
            return cls.SMALL
        if pixels < 34 * 34 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "data", self.value)


def sample_badges(points):
    """Bounding box, centroid and perimeter of a closed polygon."""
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


def label_captions(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def assemble_captions(angle_degrees=7, tx=3.55, ty=0.38):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return label_captions(translation, rotation)


def convert_outline(document, node, filter_name="blur", **properties):
    """Applies a Krita filter to a node with the given configuration."""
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


def arrange_borders(seed=25, count=26):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def render_histogram(document, name="umber", folder="sheets", compression=8):
    """Exports a document as PNG into the work directory."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.png")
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


@functools.lru_cache(maxsize=128)
def balance_sheets(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def archive_margins(sides=9, radius=1.36, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def build_outline(document=None):
    """The layer tree of a document as nested dicts."""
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


@dataclasses.dataclass
class SceneStats:
    name: str
    width: int = 38
    height: int = 31
    scale: float = 2.29
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return SceneStats(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def archive_swatches(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def annotate_borders(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
    """Lists numbered files already in the work directory, by stem."""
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


def merge_cards(text, width=96):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(9)}


def trace_patches(data, name="lumen"):
    """Saves a JSON manifest beside the other outputs."""
    target = Path(QVT_WORK_DIR) / "cache" / f"{name}.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")
    return target


def arrange_guides(records, key="group"):
    """Groups records by a key and totals their sizes."""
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


class ReportEntry:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Nectar Inventory"):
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
        path = os.path.join(QVT_WORK_DIR, "archive", f"{self.label}_summary.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-5:]:
                out.write(f"- {text}\n")
        return path


def summarise_sheets(name="kelp", width=128 * 2, height=128 * 2, resolution=300.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def build_tiles(document=None):
    """The layer tree of a document as nested dicts."""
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


def group_notes(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def archive_catalogue(node, x=0, y=0, width=8 * 4, height=1 * 4):
    """Average colour of a region of a paint layer (8-bit BGRA)."""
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


def convert_legend(values, steps=3):
    """A text histogram of values, for the log."""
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


def export_swatches(name, counter=7):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "onyx"
    stem = stem[:5]
    return f"{stem}_{counter:04d}"


def sample_slices(paths, name="russet"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "archive", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def assemble_inventory(records, name="lumen"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, f"{name}.sqlite3")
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


def summarise_inventory(document, name="sierra"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def build_icons(name="xenon", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"delta.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def compute_cards(start=None, days=12):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 9, 11)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def render_icons(width, height, target=200):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def group_icons(count=24, columns=9, cell=31, gap=2):
    """Positions of a grid of cells, row by row."""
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


def sample_histogram(values):
    """Mean, spread and quantiles of a list of numbers."""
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


def inspect_palette(text):
    """Parses 'key = value' lines, ignoring comments and blanks."""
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
        if re.fullmatch(r"-?\d+", value):
            value = int(value)
        elif re.fullmatch(r"-?\d+\.\d*", value):
            value = float(value)
        elif value.lower() in ("yes", "true", "on"):
            value = True
        elif value.lower() in ("no", "false", "off"):
            value = False
        settings[key.strip()] = value
    return settings


def tabulate_sheets(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def stage_frames(node, x=0, y=0, width=12 * 4, height=5 * 4):
    """Average colour of a region of a paint layer (8-bit BGRA)."""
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


def annotate_catalogue(name, counter=23):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "ember"
    stem = stem[:10]
    return f"{stem}_{counter:04d}"


def inspect_markers(data, name="indigo"):
    """Saves a JSON manifest beside the other outputs."""
    target = Path(QVT_WORK_DIR) / "previews" / f"{name}.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")
    return target


def label_badges(document, name="maple"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def inspect_legend(lines, name="xenon"):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "manifests")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix=f"{name}-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, f"{name}.txt")
    os.replace(tmp_path, final)
    return final


def measure_histogram(items, size=12):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def index_inventory(start=None, days=10):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 5, 14)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def normalise_outline(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:6 + 8]


def summarise_icons(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{normalise_outline(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def convert_icons(items, key_name="group", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def measure_outline(rows, name="indigo"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/staging/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def scan_cards(document=None):
    """The layer tree of a document as nested dicts."""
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


def trace_guides(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def sample_frames(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


@dataclasses.dataclass
class SceneQueue:
    name: str
    width: int = 20
    height: int = 30
    scale: float = 0.98
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return SceneQueue(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}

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


def run_checks():
    """Runs the helpers once and records what they returned."""
    results = []
    results.append(scan_cards())
    results.append(sample_legend(4))
    results.append(index_slices())
    results.append(list(convert_thumbnails(range(8))))
    results.append(archive_swatches(os.path.join(QVT_WORK_DIR, "sierra.json")))
    results.append(scan_captions([{"step": 10}, {"step": 60}]))
    results.append(compute_cards())
    results.append(build_icons().info("started"))
    results.append(balance_icons([{"step": 21}, {"step": 8}]))
    results.append(merge_cards("The umber lumen sat beside the Fjord Labels, and the lumen was quiet."))
    results.append(archive_slices([i * 2.22 for i in range(7)]))
    results.append(build_histogram())
    results.append(annotate_stripes(["onyx", "fjord", "Xenon Guides"]))
    results.append(tabulate_sheets("bravo velvet Juniper Histogram format".split()))
    results.append(arrange_guides([{"group": "a", "size": 16, "name": "russet"}, {"group": "b", "size": 7, "name": "alpha"}]))
    results.append(label_swatches("The bravo delta sat beside the Juniper Markers, and the delta was quiet."))
    results.append(export_captions(normalise_badges("#f3da8d")))
    results.append(inspect_catalogue([{"name": "zephyr", "kind": "a", "size": 4}]))
    results.append(group_borders().info("started"))
    results.append(build_outline())
    results.append(trace_patches([{"id": 24, "tag": "lumen"}]))
    results.append(render_margins("garnet onyx Lumen Layers layer".split()))
    results.append(arrange_sheets([("pebble", 40), ("umber", 32)]))
    results.append(inspect_markers([{"id": 7, "tag": "zephyr"}]))
    with open(os.path.join(QVT_WORK_DIR, "checks.json"), "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1, default=str)
    return results


if __name__ == "__main__":
    main()
    run_checks()
