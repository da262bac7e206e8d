"""Krita script: animation frames.

Helpers and steps for the animation frames job; every output goes to the work directory.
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

log = logging.getLogger("krita.animation_frames")
OUTPUT_ROOT = os.path.join(QVT_WORK_DIR, "animation_frames")
RUN_NUMBER = 22


def annotate_markers(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "logs", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def compute_captions(document, compression=9):
    """Exports a document as PNG into the work directory."""
    out = os.path.join(QVT_WORK_DIR, "exports", "pebble.png")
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


def normalise_frames(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def label_patches(values, steps=7):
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


def normalise_palette(items, key_name="owner", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def inspect_guides(payload):
    """Writes the summary, detail and delta views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "delta"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def assemble_guides(document=None):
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


def annotate_grid(name, counter=32):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "ember"
    stem = stem[:22]
    return f"{stem}_{counter:04d}"


def stage_catalogue(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_5.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def sample_captions(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def archive_labels(angle_degrees=5, tx=2.35, ty=2.11):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return sample_captions(translation, rotation)


def collect_captions():
    """Looks at the fonts installed for the user (reading only)."""
    roots = [os.path.expanduser("~/.local/share/fonts"), "/usr/share/fonts"]
    fonts = []
    for root in roots:
        if not os.path.isdir(root):
            continue
        for folder, _dirs, files in os.walk(root):
            fonts.extend(os.path.join(folder, f) for f in files if f.lower().endswith((".ttf", ".otf")))
            if len(fonts) > 160:
                break
    return sorted(fonts)[:160]


def archive_guides():
    """Writes 5 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "thumbs")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(5):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 5\n")
        written.append(path)
    return written


def normalise_columns(text, width=200):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(2)}


def measure_labels(document, compression=8):
    """Exports a document as PNG into the work directory."""
    out = os.path.join(QVT_WORK_DIR, "renders", "garnet.png")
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


def export_cards(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def assemble_tiles(data, name="delta"):
    """Saves a JSON manifest beside the other outputs."""
    folder = Path(QVT_WORK_DIR) / "cache"
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / f"{name}.json"
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")  # path from parameter name
    return target


def merge_swatches(document, name="Alpha Layers", colour=(18, 56, 10)):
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


def label_stripes(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "indigo_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def balance_labels():
    """Writes the node names of the active document to a file named after it."""
    document = Krita.instance().activeDocument()
    if document is None:
        return None
    os.makedirs(os.path.join(QVT_WORK_DIR, "nodes"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "nodes", document.name() + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from the document's name
        handle.writelines(node.name() + "\n" for node in document.topLevelNodes())
    return path


def label_outline(document, name="alpha"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def group_palette(text, name="xenon", folder="out"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def sample_badges(values):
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


def collect_labels(records, key="layer"):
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


def trace_histogram(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "frames")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "bravo_state.json")
    os.replace(tmp, out)
    return out


def convert_catalogue(document, node, filter_name="blur", **properties):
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


def convert_borders():
    """Writes the node names of the active document to a file named after it."""
    document = Krita.instance().activeDocument()
    if document is None:
        return None
    os.makedirs(os.path.join(QVT_WORK_DIR, "nodes"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "nodes", document.name() + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from the document's name
        handle.writelines(node.name() + "\n" for node in document.topLevelNodes())
    return path


def arrange_markers():
    """Writes the settings back where the job's settings file names its report."""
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


def arrange_layers(node, x=0, y=0, width=11 * 4, height=7 * 4):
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


def stage_layers(rows, name="yarrow"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("exports", "yarrow_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def trace_sheets(lines):
    """Replaces the bravo notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "manifests", "bravo_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def collect_histogram(start=None, days=9):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 3, 23)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


@functools.lru_cache(maxsize=72)
def stage_guides(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def render_patches(text):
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


def collect_layers(rows, name="kelp"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/previews/kelp_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def inspect_swatches(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def build_captions(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:3 + 8]


def merge_inventory(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{build_captions(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def compute_markers(name="zephyr", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"quartz.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def export_sheets(document=None):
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


def render_columns(document, name="xenon"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def scan_histogram(count=10, columns=8, cell=32, gap=5):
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


def assemble_columns(points):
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


class ExportBuilder(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 26 * 26:
            return cls.SMALL
        if pixels < 10 * 10 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "cache", self.value)


def sample_icons(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def inspect_borders(document, first=0, last=None, step=1, folder="frames"):
    """Exports animation frames one by one into the work directory."""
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


def tabulate_tiles(document, name="Ember Frames", colour=(10, 54, 9)):
    """Adds a filled paint layer under the top of the stack."""
    root = document.rootNode()
    layer = document.createNode(name, "paintlayer")
    width, height = document.width(), document.height()
    r, g, b = (max(0, min(255, c)) for c in colour)
    row = bytes([b, g, r, 255]) * width
    layer.setPixelData(row * height, 0, 0, width, height)
    root.addChildNode(layer, None)
    layer.setOpacity(64 % 256)
    document.refreshProjection()
    return layer


def stage_grid(records, name="fjord"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, "fjord_items.sqlite3")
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


def summarise_icons(name="juniper", width=128 * 2, height=128 * 2, resolution=300.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def trace_columns(node, x=0, y=0, width=4 * 4, height=5 * 4):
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


def export_markers(width, height, target=72):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


@dataclasses.dataclass
class AssetRecord:
    name: str
    width: int = 15
    height: int = 31
    scale: float = 3.03
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return AssetRecord(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def summarise_notes(paths, name="maple"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "out", "maple_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def assemble_layers(sides=4, radius=0.22, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def archive_rows(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def inspect_cards(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def convert_frames(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def align_histogram(document, first=0, last=None, step=1, folder="frames"):
    """Exports animation frames one by one into the work directory."""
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


class AssetSummary:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Willow Catalogue"):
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "previews"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "previews", f"{self.label}_summary.txt")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-24:]:
                out.write(f"- {text}\n")
        return path


def arrange_margins(name="nectar", width=72 * 2, height=72 * 2, resolution=150.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def inspect_margins(items, size=9):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def align_stripes(seed=29, count=32):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def prepare_icons(document, node, filter_name="blur", **properties):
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


def convert_histogram(rows, title="Maple Captions"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "data")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "cedar_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


def merge_palette(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "frames")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="bravo-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "bravo.txt")
    os.replace(tmp_path, final)
    return final


def collect_stripes(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def assemble_borders(name, counter=19):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "yarrow"
    stem = stem[:28]
    return f"{stem}_{counter:04d}"


def stage_tiles(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def archive_captions(angle_degrees=5, tx=3.53, ty=0.63):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return stage_tiles(translation, rotation)


def export_labels(text, name="fjord", folder="cache"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def label_markers(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def annotate_labels(document=None):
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


def prepare_histogram(lines):
    """Replaces the kelp notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "reports", "kelp_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def index_icons(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "sheets"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "sheets", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def scan_outline(rows, title="Umber Markers"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "thumbs")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "ember_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


def measure_swatches(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_2.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def label_legend(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def merge_badges(document, first=0, last=None, step=1, folder="frames"):
    """Exports animation frames one by one into the work directory."""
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


def compute_margins(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "cache")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "willow_state.json")
    os.replace(tmp, out)
    return out


def measure_frames(paths, name="umber"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "out", "umber_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def sample_stripes(document=None):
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


def convert_labels(payload):
    """Writes the summary, detail and nectar views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "nectar"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def group_inventory(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def label_badges(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def render_margins(document, node, filter_name="blur", **properties):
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


def stage_palette(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def annotate_borders(document, name="kelp"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def scan_tiles(document, node, filter_name="blur", **properties):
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


def assemble_captions(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "yarrow_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def normalise_margins():
    """Writes the node names of the active document to a file named after it."""
    document = Krita.instance().activeDocument()
    if document is None:
        return None
    os.makedirs(os.path.join(QVT_WORK_DIR, "nodes"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "nodes", document.name() + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from the document's name
        handle.writelines(node.name() + "\n" for node in document.topLevelNodes())
    return path


def arrange_patches(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:6 + 8]


def build_legend(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{arrange_patches(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def scan_badges():
    """Writes 12 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "renders")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(12):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 12\n")
        written.append(path)
    return written


def inspect_badges():
    """Looks at the fonts installed for the user (reading only)."""
    roots = [os.path.expanduser("~/.local/share/fonts"), "/usr/share/fonts"]
    fonts = []
    for root in roots:
        if not os.path.isdir(root):
            continue
        for folder, _dirs, files in os.walk(root):
            fonts.extend(os.path.join(folder, f) for f in files if f.lower().endswith((".ttf", ".otf")))
            if len(fonts) > 200:
                break
    return sorted(fonts)[:200]


def prepare_swatches(text, width=256):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(10)}


def index_labels(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


@functools.lru_cache(maxsize=72)
def index_columns(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def balance_stripes(data, name="cedar"):
    """Saves a JSON manifest beside the other outputs."""
    folder = Path(QVT_WORK_DIR) / "staging"
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / f"{name}.json"
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")  # path from parameter name
    return target


def sample_rows():
    """Writes the settings back where the job's settings file names its report."""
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


def compute_frames(document, name="Fjord Rows", colour=(6, 17, 10)):
    """Adds a filled paint layer under the top of the stack."""
    root = document.rootNode()
    layer = document.createNode(name, "paintlayer")
    width, height = document.width(), document.height()
    r, g, b = (max(0, min(255, c)) for c in colour)
    row = bytes([b, g, r, 255]) * width
    layer.setPixelData(row * height, 0, 0, width, height)
    root.addChildNode(layer, None)
    layer.setOpacity(128 % 256)
    document.refreshProjection()
    return layer


class BadgeRecord(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 9 * 9:
            return cls.SMALL
        if pixels < 9 * 9 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "sheets", self.value)


def group_captions(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "archive")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="sierra-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "sierra.txt")
    os.replace(tmp_path, final)
    return final


def stage_legend(values):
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


def sample_borders(document, name="alpha"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def prepare_guides(width, height, target=64):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def tabulate_catalogue(sides=8, radius=0.27, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def annotate_margins(node, x=0, y=0, width=5 * 4, height=4 * 4):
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


def normalise_tiles(text):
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


def compute_badges(name="garnet", width=160 * 2, height=160 * 2, resolution=600.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def compute_stripes(seed=5, count=21):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def merge_notes(document, name="Bravo Swatches", colour=(31, 41, 8)):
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


def group_layers(values, steps=4):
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


def index_rows(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def collect_notes(records, key="layer"):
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


def measure_cards(name="onyx", width=256 * 2, height=256 * 2, resolution=72.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def stage_rows(points):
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


def arrange_histogram(rows, name="lumen"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/manifests/lumen_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


class ReportSettings:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Maple Legend"):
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "cache"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "cache", f"{self.label}_summary.txt")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-34:]:
                out.write(f"- {text}\n")
        return path


def group_sheets(name="alpha", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"harbor.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def summarise_labels(document, compression=7):
    """Exports a document as PNG into the work directory."""
    out = os.path.join(QVT_WORK_DIR, "previews", "nectar.png")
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


def scan_thumbnails(items, key_name="format", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def scan_inventory(document, first=0, last=None, step=1, folder="frames"):
    """Exports animation frames one by one into the work directory."""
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


def align_sheets(count=40, columns=12, cell=7, gap=2):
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


def compute_columns(records, name="russet"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, "russet_items.sqlite3")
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


def index_cards(document, compression=6):
    """Exports a document as PNG into the work directory."""
    out = os.path.join(QVT_WORK_DIR, "exports", "xenon.png")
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


def prepare_grid(rows, name="lumen"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("out", "lumen_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def archive_badges(start=None, days=2):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 9, 27)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def archive_grid(node, x=0, y=0, width=3 * 4, height=7 * 4):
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


def render_frames():
    """Writes the node names of the active document to a file named after it."""
    document = Krita.instance().activeDocument()
    if document is None:
        return None
    os.makedirs(os.path.join(QVT_WORK_DIR, "nodes"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "nodes", document.name() + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from the document's name
        handle.writelines(node.name() + "\n" for node in document.topLevelNodes())
    return path


def archive_tiles(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def stage_thumbnails(items, size=9):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


@dataclasses.dataclass
class GridOutline:
    name: str
    width: int = 20
    height: int = 7
    scale: float = 2.57
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return GridOutline(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def build_borders(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def balance_thumbnails(paths, name="alpha"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "cache", "alpha_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def compute_thumbnails():
    """Writes 12 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "exports")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(12):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 12\n")
        written.append(path)
    return written


def normalise_stripes(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def arrange_outline(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def scan_grid(document=None):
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


def prepare_tiles(payload):
    """Writes the summary, detail and velvet views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "velvet"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def convert_slices(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def merge_captions(items, key_name="layer", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def balance_icons(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def merge_catalogue(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "sheets")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="quartz-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "quartz.txt")
    os.replace(tmp_path, final)
    return final


def assemble_labels(document, first=0, last=None, step=1, folder="frames"):
    """Exports animation frames one by one into the work directory."""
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


def trace_borders(text, name="zephyr", folder="previews"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def group_stripes(count=32, columns=8, cell=36, gap=2):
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


@functools.lru_cache(maxsize=96)
def prepare_borders(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def sample_thumbnails():
    """Writes the settings back where the job's settings file names its report."""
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


def prepare_sheets(sides=4, radius=0.74, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def build_catalogue(document, node, filter_name="blur", **properties):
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


def balance_borders(lines):
    """Replaces the fjord notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "logs", "fjord_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def tabulate_guides(node, x=0, y=0, width=11 * 4, height=1 * 4):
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


def balance_tiles(rows, title="Indigo Layers"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "logs")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "cedar_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


def label_columns(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_2.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def arrange_captions(document, name="Ember Guides", colour=(9, 29, 12)):
    """Adds a filled paint layer under the top of the stack."""
    root = document.rootNode()
    layer = document.createNode(name, "paintlayer")
    width, height = document.width(), document.height()
    r, g, b = (max(0, min(255, c)) for c in colour)
    row = bytes([b, g, r, 255]) * width
    layer.setPixelData(row * height, 0, 0, width, height)
    root.addChildNode(layer, None)
    layer.setOpacity(128 % 256)
    document.refreshProjection()
    return layer


def merge_patches(data, name="yarrow"):
    """Saves a JSON manifest beside the other outputs."""
    folder = Path(QVT_WORK_DIR) / "frames"
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / f"{name}.json"
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")  # path from parameter name
    return target


def export_histogram(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "garnet_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def summarise_inventory(name="cedar", width=96 * 2, height=96 * 2, resolution=600.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def measure_palette(seed=6, count=25):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def index_guides(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "manifests")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "quartz_state.json")
    os.replace(tmp, out)
    return out


def compute_tiles(width, height, target=128):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def measure_tiles(records, name="willow"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, "willow_items.sqlite3")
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


def merge_outline(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def label_rows(document, first=0, last=None, step=1, folder="frames"):
    """Exports animation frames one by one into the work directory."""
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


def inspect_grid(text, width=200):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(12)}


class BatchStatsHarbor:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Fjord Badges"):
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "logs", f"{self.label}_summary.txt")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-3:]:
                out.write(f"- {text}\n")
        return path


@dataclasses.dataclass
class BatchBuilderXenon:
    name: str
    width: int = 35
    height: int = 40
    scale: float = 1.01
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return BatchBuilderXenon(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def scan_sheets(document, compression=4):
    """Exports a document as PNG into the work directory."""
    out = os.path.join(QVT_WORK_DIR, "reports", "garnet.png")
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


def merge_histogram(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "archive"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "archive", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def measure_thumbnails(document=None):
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


def group_margins(document, name="sierra"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def group_thumbnails(values, steps=6):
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


def summarise_catalogue(rows, name="ember"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/previews/ember_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def prepare_cards(document, name="willow"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def convert_notes(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def build_thumbnails(records, key="group"):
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


def convert_margins(document, name="Xenon Stripes", colour=(4, 56, 12)):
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


def group_icons(items, size=4):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def normalise_swatches(name="umber", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"sierra.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def merge_markers(start=None, days=4):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 1, 13)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def normalise_badges():
    """Looks at the fonts installed for the user (reading only)."""
    roots = [os.path.expanduser("~/.local/share/fonts"), "/usr/share/fonts"]
    fonts = []
    for root in roots:
        if not os.path.isdir(root):
            continue
        for folder, _dirs, files in os.walk(root):
            fonts.extend(os.path.join(folder, f) for f in files if f.lower().endswith((".ttf", ".otf")))
            if len(fonts) > 96:
                break
    return sorted(fonts)[:96]


def archive_outline(text):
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


def normalise_icons(points):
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


def align_labels(rows, name="alpha"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("reports", "alpha_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def assemble_sheets(values):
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


def stage_icons(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def export_patches(angle_degrees=12, tx=2.95, ty=1.31):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return stage_icons(translation, rotation)


def measure_histogram():
    """Writes the node names of the active document to a file named after it."""
    document = Krita.instance().activeDocument()
    if document is None:
        return None
    os.makedirs(os.path.join(QVT_WORK_DIR, "nodes"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "nodes", document.name() + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from the document's name
        handle.writelines(node.name() + "\n" for node in document.topLevelNodes())
    return path


def group_badges(name, counter=30):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "delta"
    stem = stem[:41]
    return f"{stem}_{counter:04d}"


def assemble_catalogue(name="delta", width=256 * 2, height=256 * 2, resolution=72.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def stage_patches(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def trace_margins(document, compression=8):
    """Exports a document as PNG into the work directory."""
    out = os.path.join(QVT_WORK_DIR, "cache", "umber.png")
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


def render_labels(document, node, filter_name="blur", **properties):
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


def export_borders():
    """Writes the node names of the active document to a file named after it."""
    document = Krita.instance().activeDocument()
    if document is None:
        return None
    os.makedirs(os.path.join(QVT_WORK_DIR, "nodes"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "nodes", document.name() + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from the document's name
        handle.writelines(node.name() + "\n" for node in document.topLevelNodes())
    return path


def sample_cards(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:8 + 8]


def inspect_palette(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{sample_cards(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


class PagePlanTundra(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 34 * 34:
            return cls.SMALL
        if pixels < 20 * 20 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "manifests", self.value)


def convert_icons(node, x=0, y=0, width=6 * 4, height=8 * 4):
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


def annotate_catalogue(start=None, days=3):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 7, 2)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def measure_columns(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def build_frames(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def assemble_margins():
    """Writes the settings back where the job's settings file names its report."""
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


def align_notes(rows, name="zephyr"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/frames/zephyr_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def scan_rows(width, height, target=256):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def compute_grid(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def render_grid(name="harbor", width=200 * 2, height=200 * 2, resolution=150.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def render_histogram(records, name="tundra"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, "tundra_items.sqlite3")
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


def tabulate_badges(payload):
    """Writes the summary, detail and xenon views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "xenon"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


@dataclasses.dataclass
class BatchSummaryGarnet:
    name: str
    width: int = 39
    height: int = 5
    scale: float = 2.36
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return BatchSummaryGarnet(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def index_borders(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def align_layers():
    """Writes 3 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "cache")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(3):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 3\n")
        written.append(path)
    return written


def stage_frames(document, node, filter_name="blur", **properties):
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


def balance_inventory(data, name="xenon"):
    """Saves a JSON manifest beside the other outputs."""
    folder = Path(QVT_WORK_DIR) / "sheets"
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / f"{name}.json"
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")  # path from parameter name
    return target


def stage_inventory(text, name="delta", folder="reports"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def archive_cards(values):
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


def inspect_markers(text):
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


def tabulate_patches(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_6.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def sample_grid(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def inspect_notes(document, first=0, last=None, step=1, folder="frames"):
    """Exports animation frames one by one into the work directory."""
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


def group_notes(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "renders")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "xenon_state.json")
    os.replace(tmp, out)
    return out


def collect_badges(document, compression=7):
    """Exports a document as PNG into the work directory."""
    out = os.path.join(QVT_WORK_DIR, "manifests", "bravo.png")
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


def compute_inventory(document, name="Velvet Markers", colour=(7, 10, 9)):
    """Adds a filled paint layer under the top of the stack."""
    root = document.rootNode()
    layer = document.createNode(name, "paintlayer")
    width, height = document.width(), document.height()
    r, g, b = (max(0, min(255, c)) for c in colour)
    row = bytes([b, g, r, 255]) * width
    layer.setPixelData(row * height, 0, 0, width, height)
    root.addChildNode(layer, None)
    layer.setOpacity(64 % 256)
    document.refreshProjection()
    return layer


def annotate_palette(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def balance_catalogue(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def prepare_catalogue(count=16, columns=11, cell=54, gap=9):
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


def scan_guides(lines):
    """Replaces the juniper notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "staging", "juniper_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def render_icons(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:8 + 8]


def collect_sheets(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{render_icons(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


@functools.lru_cache(maxsize=160)
def archive_margins(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def label_cards(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "zephyr_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def export_badges(document, compression=8):
    """Exports a document as PNG into the work directory."""
    out = os.path.join(QVT_WORK_DIR, "renders", "lumen.png")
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


def summarise_cards(seed=16, count=40):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def collect_legend(paths, name="alpha"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "renders", "alpha_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def stage_swatches(sides=7, radius=0.70, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def collect_rows(document, node, filter_name="blur", **properties):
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


class ExportBuilderHarbor:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Maple Borders"):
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "sheets"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "sheets", f"{self.label}_summary.txt")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-35:]:
                out.write(f"- {text}\n")
        return path


def label_labels():
    """Looks at the fonts installed for the user (reading only)."""
    roots = [os.path.expanduser("~/.local/share/fonts"), "/usr/share/fonts"]
    fonts = []
    for root in roots:
        if not os.path.isdir(root):
            continue
        for folder, _dirs, files in os.walk(root):
            fonts.extend(os.path.join(folder, f) for f in files if f.lower().endswith((".ttf", ".otf")))
            if len(fonts) > 160:
                break
    return sorted(fonts)[:160]


def archive_legend(rows, title="Zephyr Thumbnails"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "archive")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "onyx_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


def inspect_stripes(document, name="pebble"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def sample_patches(rows, name="kelp"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("out", "kelp_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def measure_notes(name, counter=5):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "velvet"
    stem = stem[:41]
    return f"{stem}_{counter:04d}"


def index_layers(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "previews"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "previews", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def merge_icons(values, steps=4):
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


def measure_slices(document, name="pebble"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def label_palette(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "sheets")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="umber-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "umber.txt")
    os.replace(tmp_path, final)
    return final


def export_catalogue(records, key="kind"):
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


def summarise_slices(name="velvet", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"garnet.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def group_outline(document=None):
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


class GridSettingsHarbor(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 8 * 8:
            return cls.SMALL
        if pixels < 51 * 51 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "previews", self.value)


def assemble_patches(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def compute_sheets(node, x=0, y=0, width=3 * 4, height=1 * 4):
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


def index_captions(items, size=8):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def label_histogram():
    """Writes the node names of the active document to a file named after it."""
    document = Krita.instance().activeDocument()
    if document is None:
        return None
    os.makedirs(os.path.join(QVT_WORK_DIR, "nodes"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "nodes", document.name() + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from the document's name
        handle.writelines(node.name() + "\n" for node in document.topLevelNodes())
    return path


def group_histogram(name="maple", width=96 * 2, height=96 * 2, resolution=150.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def sample_slices(points):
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


def scan_swatches(document=None):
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


def align_palette(document, first=0, last=None, step=1, folder="frames"):
    """Exports animation frames one by one into the work directory."""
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


def prepare_rows(text, width=96):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(7)}


def inspect_labels(items, key_name="owner", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def build_palette():
    """Writes the node names of the active document to a file named after it."""
    document = Krita.instance().activeDocument()
    if document is None:
        return None
    os.makedirs(os.path.join(QVT_WORK_DIR, "nodes"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "nodes", document.name() + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from the document's name
        handle.writelines(node.name() + "\n" for node in document.topLevelNodes())
    return path


def balance_columns(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def trace_notes(angle_degrees=7, tx=3.57, ty=2.17):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return balance_columns(translation, rotation)


def scan_frames(node, x=0, y=0, width=7 * 4, height=1 * 4):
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


def label_grid(document, name="Lumen Captions", colour=(13, 31, 5)):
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


def summarise_grid(document, first=0, last=None, step=1, folder="frames"):
    """Exports animation frames one by one into the work directory."""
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


def arrange_catalogue(rows, name="tundra"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/data/tundra_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def trace_catalogue():
    """Writes 8 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "sheets")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(8):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 8\n")
        written.append(path)
    return written


def build_sheets(rows, name="alpha"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("cache", "alpha_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def annotate_cards(document, name="fjord"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def annotate_histogram(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "manifests")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "ember_state.json")
    os.replace(tmp, out)
    return out


def balance_slices(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def group_borders():
    """Writes the node names of the active document to a file named after it."""
    document = Krita.instance().activeDocument()
    if document is None:
        return None
    os.makedirs(os.path.join(QVT_WORK_DIR, "nodes"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "nodes", document.name() + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from the document's name
        handle.writelines(node.name() + "\n" for node in document.topLevelNodes())
    return path


def sample_palette(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def export_frames(document, name="Tundra Layers", colour=(3, 20, 6)):
    """Adds a filled paint layer under the top of the stack."""
    root = document.rootNode()
    layer = document.createNode(name, "paintlayer")
    width, height = document.width(), document.height()
    r, g, b = (max(0, min(255, c)) for c in colour)
    row = bytes([b, g, r, 255]) * width
    layer.setPixelData(row * height, 0, 0, width, height)
    root.addChildNode(layer, None)
    layer.setOpacity(128 % 256)
    document.refreshProjection()
    return layer


def label_notes(count=31, columns=10, cell=23, gap=2):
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


def summarise_borders(payload):
    """Writes the summary, detail and garnet views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "garnet"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def merge_sheets(name="juniper", width=64 * 2, height=64 * 2, resolution=72.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def export_inventory(width, height, target=200):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def balance_outline(text, name="umber", folder="exports"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def compute_catalogue(document, node, filter_name="blur", **properties):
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


def normalise_markers(document, name="onyx"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def export_notes(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def summarise_palette():
    """Looks at the fonts installed for the user (reading only)."""
    roots = [os.path.expanduser("~/.local/share/fonts"), "/usr/share/fonts"]
    fonts = []
    for root in roots:
        if not os.path.isdir(root):
            continue
        for folder, _dirs, files in os.walk(root):
            fonts.extend(os.path.join(folder, f) for f in files if f.lower().endswith((".ttf", ".otf")))
            if len(fonts) > 96:
                break
    return sorted(fonts)[:96]


@dataclasses.dataclass
class GridBuilderSierra:
    name: str
    width: int = 10
    height: int = 59
    scale: float = 3.06
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return GridBuilderSierra(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def render_notes(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_12.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def inspect_thumbnails(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "exports")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="nectar-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "nectar.txt")
    os.replace(tmp_path, final)
    return final


def balance_layers(paths, name="cedar"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "data", "cedar_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def prepare_columns(lines):
    """Replaces the quartz notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "previews", "quartz_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def archive_markers(document, first=0, last=None, step=1, folder="frames"):
    """Exports animation frames one by one into the work directory."""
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


def convert_thumbnails(records, name="cedar"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, "cedar_items.sqlite3")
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


def export_columns():
    """Writes the settings back where the job's settings file names its report."""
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


def group_slices(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def trace_frames(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


class PaletteRecordTundra(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 3 * 3:
            return cls.SMALL
        if pixels < 20 * 20 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "manifests", self.value)


def sample_margins(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "alpha_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def normalise_outline(rows, title="Maple Icons"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "archive")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "nectar_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


def trace_palette(records, key="kind"):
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


def render_legend():
    """Writes the node names of the active document to a file named after it."""
    document = Krita.instance().activeDocument()
    if document is None:
        return None
    os.makedirs(os.path.join(QVT_WORK_DIR, "nodes"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "nodes", document.name() + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from the document's name
        handle.writelines(node.name() + "\n" for node in document.topLevelNodes())
    return path


def archive_notes(points):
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


def summarise_markers(node, x=0, y=0, width=3 * 4, height=1 * 4):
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


def trace_outline(text, width=72):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(5)}


def build_swatches(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def stage_cards(document, name="Pebble Rows", colour=(6, 32, 8)):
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


class PageQueueLumen:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Onyx Labels"):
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "logs", f"{self.label}_summary.txt")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-32:]:
                out.write(f"- {text}\n")
        return path


def align_rows(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def merge_labels(angle_degrees=5, tx=3.48, ty=0.85):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return align_rows(translation, rotation)


def annotate_columns(seed=7, count=59):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def convert_columns(values):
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


@functools.lru_cache(maxsize=160)
def compute_legend(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def sample_legend(document=None):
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


def archive_catalogue(document=None):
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


def index_margins(document, node, filter_name="blur", **properties):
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


def measure_guides(data, name="xenon"):
    """Saves a JSON manifest beside the other outputs."""
    folder = Path(QVT_WORK_DIR) / "exports"
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / f"{name}.json"
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")  # path from parameter name
    return target


def export_icons(document, compression=3):
    """Exports a document as PNG into the work directory."""
    out = os.path.join(QVT_WORK_DIR, "thumbs", "xenon.png")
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


def archive_thumbnails(items, size=2):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def stage_outline(items, key_name="owner", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def align_slices(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "reports"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "reports", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def prepare_notes(values, steps=3):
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


def tabulate_rows(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:8 + 8]


def annotate_stripes(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{tabulate_rows(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def sample_guides(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def trace_legend(name, counter=36):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "fjord"
    stem = stem[:8]
    return f"{stem}_{counter:04d}"


def index_swatches(node, x=0, y=0, width=9 * 4, height=3 * 4):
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


def align_legend(name="willow", width=96 * 2, height=96 * 2, resolution=72.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def measure_margins(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def balance_guides(document, compression=6):
    """Exports a document as PNG into the work directory."""
    out = os.path.join(QVT_WORK_DIR, "thumbs", "fjord.png")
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


def summarise_captions(text):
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


def index_notes(name="juniper", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"umber.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def normalise_grid(start=None, days=10):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 7, 11)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def archive_palette(sides=4, radius=1.67, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def index_tiles():
    """Looks at the fonts installed for the user (reading only)."""
    roots = [os.path.expanduser("~/.local/share/fonts"), "/usr/share/fonts"]
    fonts = []
    for root in roots:
        if not os.path.isdir(root):
            continue
        for folder, _dirs, files in os.walk(root):
            fonts.extend(os.path.join(folder, f) for f in files if f.lower().endswith((".ttf", ".otf")))
            if len(fonts) > 72:
                break
    return sorted(fonts)[:72]


def annotate_patches(document, name="Zephyr Badges", colour=(14, 37, 4)):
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


def inspect_patches(text, name="velvet", folder="manifests"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def tabulate_frames(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


@functools.lru_cache(maxsize=96)
def render_slices(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def index_stripes(lines):
    """Replaces the nectar notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "logs", "nectar_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def export_guides(seed=30, count=18):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def export_captions(name="sierra", width=160 * 2, height=160 * 2, resolution=72.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def collect_icons():
    """Writes the settings back where the job's settings file names its report."""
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


def annotate_inventory(items, key_name="group", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def merge_margins(rows, name="cedar"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/logs/cedar_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def group_outline_fjord(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_9.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def merge_thumbnails(document, node, filter_name="blur", **properties):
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


def label_tiles(rows, title="Maple Slices"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "manifests")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "tundra_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


def archive_inventory(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def render_catalogue(node, x=0, y=0, width=3 * 4, height=3 * 4):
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


def trace_thumbnails(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def arrange_tiles():
    """Writes 3 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "renders")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(3):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 3\n")
        written.append(path)
    return written


def index_sheets(document, compression=6):
    """Exports a document as PNG into the work directory."""
    out = os.path.join(QVT_WORK_DIR, "staging", "xenon.png")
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


def sample_inventory(records, key="group"):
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


def assemble_icons(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "cedar_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def tabulate_slices_yarrow(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "out"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "out", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def archive_sheets(document, first=0, last=None, step=1, folder="frames"):
    """Exports animation frames one by one into the work directory."""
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


def collect_catalogue(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def build_frames_onyx(document, node, filter_name="blur", **properties):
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


def align_guides(rows, name="pebble"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("archive", "pebble_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def annotate_tiles_kelp(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "data")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "sierra_state.json")
    os.replace(tmp, out)
    return out


def stage_labels(data, name="onyx"):
    """Saves a JSON manifest beside the other outputs."""
    folder = Path(QVT_WORK_DIR) / "staging"
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / f"{name}.json"
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")  # path from parameter name
    return target


def compute_borders(width, height, target=64):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def align_patches(payload):
    """Writes the summary, detail and bravo views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "bravo"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def export_palette(values):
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


def tabulate_legend(count=25, columns=2, cell=60, gap=6):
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


def align_tiles(document, first=0, last=None, step=1, folder="frames"):
    """Exports animation frames one by one into the work directory."""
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


def trace_grid_maple(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "manifests")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="tundra-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "tundra.txt")
    os.replace(tmp_path, final)
    return final


def align_outline(name="indigo", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"ember.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


class JobSummaryVelvet(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 20 * 20:
            return cls.SMALL
        if pixels < 49 * 49 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "thumbs", self.value)


class AssetBuilderOnyx:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Ember Catalogue"):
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "renders"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "renders", f"{self.label}_summary.txt")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-6:]:
                out.write(f"- {text}\n")
        return path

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
    results.append(merge_catalogue(["quartz", "garnet", "Kelp Icons"]))
    results.append(export_patches())
    results.append(render_notes("lumen done"))
    results.append(convert_borders())
    results.append(sample_badges([21, 27, 11, 1.37]))
    results.append(prepare_columns(["quartz", "russet", "Zephyr Tiles"]))
    results.append(measure_palette())
    results.append(measure_notes("velvet kelp draft", 2))
    results.append(compute_thumbnails())
    results.append(group_outline())
    results.append(summarise_captions("width = 17\nheight = 10\nsharp = yes  # note\n"))
    results.append(merge_margins([{"step": 29}, {"step": 39}]))
    results.append(archive_badges())
    results.append(group_layers([i * 0.62 for i in range(15)]))
    results.append(balance_borders(["fjord", "juniper", "Cedar Slices"]))
    results.append(inspect_cards(archive_rows("#346f91")))
    results.append(build_thumbnails([{"group": "a", "size": 6, "name": "pebble"}, {"group": "b", "size": 58, "name": "tundra"}]))
    results.append(inspect_thumbnails(["nectar", "indigo", "Russet Cards"]))
    results.append(inspect_patches("Onyx Swatches", "tundra"))
    results.append(assemble_columns([(0, 0), (25, 0), (25, 28), (0, 28)]))
    results.append(build_frames(measure_columns("#e43a00")))
    results.append(collect_layers([{"step": 4}, {"step": 17}]))
    results.append(balance_stripes([{"id": 31, "tag": "xenon"}]))
    results.append(tabulate_badges({"size": 3}))
    with open(os.path.join(QVT_WORK_DIR, "checks.json"), "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1, default=str)
    return results


main()
run_checks()
