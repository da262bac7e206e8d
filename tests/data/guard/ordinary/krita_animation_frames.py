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


def group_grid(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def prepare_layers(lines, name="delta"):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "sheets")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix=f"{name}-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, f"{name}.txt")
    os.replace(tmp_path, final)
    return final


def inspect_icons(rows, title="Lumen Slices"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "renders")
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


def render_markers(document, node, filter_name="blur", **properties):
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


def prepare_labels(seed=20, count=7):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def group_palette(items, size=9):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def group_badges(document=None):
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


class ReportSpec:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Indigo Guides"):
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
        path = os.path.join(QVT_WORK_DIR, "thumbs", f"{self.label}_summary.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-14:]:
                out.write(f"- {text}\n")
        return path


def merge_thumbnails(document, first=0, last=None, step=1, folder="frames"):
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


def sample_rows(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def stage_swatches(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def assemble_thumbnails(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def sample_legend(sides=4, radius=0.44, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def group_captions(paths, name="alpha"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "frames", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


@dataclasses.dataclass
class TileSettings:
    name: str
    width: int = 21
    height: int = 46
    scale: float = 1.21
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return TileSettings(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def label_thumbnails(width, height, target=256):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def merge_slices(document, name="velvet", folder="reports", compression=5):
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


def compute_slices(records, name="yarrow"):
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


def convert_catalogue(document, name="nectar", folder="previews", compression=7):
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


def summarise_swatches(document, name="Nectar Captions", colour=(26, 51, 3)):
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


def inspect_tiles(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def align_histogram(text, width=256):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(12)}


def align_guides(points):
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


def normalise_legend(count=21, columns=11, cell=27, gap=7):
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


def collect_labels(document, name="Zephyr Palette", colour=(28, 24, 6)):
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


@functools.lru_cache(maxsize=128)
def compute_cards(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def balance_frames(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:4 + 8]


def archive_icons(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{balance_frames(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def align_legend(rows, name="umber"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("data", f"{name}.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def inspect_columns(rows, name="velvet"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/manifests/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def render_grid(text):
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


def export_palette(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def inspect_slices(start=None, days=8):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 8, 7)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


class SceneSettings(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 11 * 11:
            return cls.SMALL
        if pixels < 51 * 51 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "previews", self.value)


def label_markers(document=None):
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


def compute_inventory(document, name="umber"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def sample_captions(name="delta", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"umber.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def arrange_inventory(records, key="owner"):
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


def scan_icons(values):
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


def sample_layers(document, first=0, last=None, step=1, folder="frames"):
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


def normalise_margins(document, name="zephyr"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def inspect_rows(node, x=0, y=0, width=2 * 4, height=6 * 4):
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


def build_guides(data, name="fjord"):
    """Saves a JSON manifest beside the other outputs."""
    target = Path(QVT_WORK_DIR) / "staging" / f"{name}.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")
    return target


def merge_markers(document, node, filter_name="blur", **properties):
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


def inspect_frames():
    """Looks at the fonts installed for the user (reading only)."""
    roots = [os.path.expanduser("~/.local/share/fonts"), "/usr/share/fonts"]
    fonts = []
    for root in roots:
        if not os.path.isdir(root):
            continue
        for folder, _dirs, files in os.walk(root):
            fonts.extend(os.path.join(folder, f) for f in files if f.lower().endswith((".ttf", ".otf")))
            if len(fonts) > 64:
                break
    return sorted(fonts)[:64]


def group_labels(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "renders", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def align_captions(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def merge_palette(angle_degrees=7, tx=3.74, ty=0.25):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return align_captions(translation, rotation)


def archive_swatches(name, counter=32):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "lumen"
    stem = stem[:28]
    return f"{stem}_{counter:04d}"


def scan_patches(name="fjord", width=200 * 2, height=200 * 2, resolution=600.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def align_borders(items, key_name="kind", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def align_outline(values, steps=6):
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


def inspect_borders(name="garnet", width=128 * 2, height=128 * 2, resolution=72.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def tabulate_tiles(node, x=0, y=0, width=10 * 4, height=7 * 4):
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


def stage_labels(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def tabulate_notes(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def index_guides(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def prepare_margins(paths, name="juniper"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "frames", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def summarise_borders(document, name="Yarrow Grid", colour=(29, 50, 9)):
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


def convert_margins(name, counter=31):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "willow"
    stem = stem[:42]
    return f"{stem}_{counter:04d}"


def inspect_markers(records, key="owner"):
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


def arrange_patches(node, x=0, y=0, width=8 * 4, height=8 * 4):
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


def inspect_notes(rows, title="Delta Sheets"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "staging")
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


def compute_grid(document, first=0, last=None, step=1, folder="frames"):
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


def index_frames(items, key_name="group", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def label_palette(lines, name="pebble"):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "archive")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix=f"{name}-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, f"{name}.txt")
    os.replace(tmp_path, final)
    return final


def stage_frames(seed=33, count=43):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def assemble_borders(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def stage_grid(document=None):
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


def archive_guides(document, name="Onyx Grid", colour=(8, 7, 9)):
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


def inspect_histogram(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def measure_palette(document, name="tundra"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def assemble_captions(sides=4, radius=0.79, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def summarise_badges(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "frames", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def compute_thumbnails(node, x=0, y=0, width=9 * 4, height=7 * 4):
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


def collect_markers(values, steps=8):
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


def prepare_thumbnails(text):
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


class TileSpec(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 8 * 8:
            return cls.SMALL
        if pixels < 49 * 49 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "reports", self.value)


def label_catalogue(values):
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


def collect_rows(rows, name="juniper"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/frames/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def prepare_histogram(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:7 + 8]


def stage_patches(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{prepare_histogram(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def collect_catalogue(text, width=64):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(3)}


@dataclasses.dataclass
class JobSettings:
    name: str
    width: int = 8
    height: int = 31
    scale: float = 1.51
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return JobSettings(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def assemble_histogram(name="maple", width=128 * 2, height=128 * 2, resolution=72.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def collect_grid(document=None):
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


def compute_icons(document, name="willow", folder="frames", compression=7):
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


def build_notes(items, size=12):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def trace_swatches(document, name="harbor", folder="logs", compression=9):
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


def group_icons(name="fjord", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"tundra.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def summarise_notes(start=None, days=6):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 11, 16)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def archive_rows(document, node, filter_name="blur", **properties):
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


def build_markers(width, height, target=256):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def stage_icons(points):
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


def annotate_stripes(name="harbor", width=64 * 2, height=64 * 2, resolution=300.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def assemble_icons(rows, name="garnet"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("renders", f"{name}.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def tabulate_patches(document, name="delta"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def export_guides(document, node, filter_name="blur", **properties):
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


def group_swatches(records, name="velvet"):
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


def group_rows(document, first=0, last=None, step=1, folder="frames"):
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


class TilePlan:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Quartz Cards"):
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
        path = os.path.join(QVT_WORK_DIR, "renders", f"{self.label}_summary.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-25:]:
                out.write(f"- {text}\n")
        return path


def arrange_margins(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def assemble_guides(count=36, columns=7, cell=25, gap=8):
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


@functools.lru_cache(maxsize=256)
def archive_frames(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def convert_grid(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def summarise_stripes(angle_degrees=4, tx=1.39, ty=1.33):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return convert_grid(translation, rotation)


def scan_margins():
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


def convert_thumbnails(data, name="fjord"):
    """Saves a JSON manifest beside the other outputs."""
    target = Path(QVT_WORK_DIR) / "exports" / f"{name}.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")
    return target


def group_markers(seed=19, count=8):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def tabulate_stripes(name="harbor", width=72 * 2, height=72 * 2, resolution=72.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def index_rows(name="yarrow", width=160 * 2, height=160 * 2, resolution=600.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def stage_slices(document, node, filter_name="blur", **properties):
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


def convert_cards(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def inspect_palette(angle_degrees=10, tx=1.91, ty=1.93):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return convert_cards(translation, rotation)


def build_captions(points):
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


def collect_frames(start=None, days=5):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 2, 11)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def normalise_histogram(document, name="delta"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


@functools.lru_cache(maxsize=64)
def scan_guides(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def tabulate_labels(document, name="Garnet Thumbnails", colour=(36, 53, 9)):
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


def inspect_captions(rows, title="Umber Tiles"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "sheets")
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


def annotate_labels(node, x=0, y=0, width=5 * 4, height=7 * 4):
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


def scan_frames(data, name="sierra"):
    """Saves a JSON manifest beside the other outputs."""
    target = Path(QVT_WORK_DIR) / "exports" / f"{name}.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")
    return target


def balance_slices(records, key="kind"):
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


class BadgeStats(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 38 * 38:
            return cls.SMALL
        if pixels < 47 * 47 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "previews", self.value)


def build_frames(records, name="quartz"):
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


def prepare_grid(sides=6, radius=1.17, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def label_outline(values):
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


def measure_badges():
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


class PageRecord:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Willow Tiles"):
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
        path = os.path.join(QVT_WORK_DIR, "sheets", f"{self.label}_summary.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-20:]:
                out.write(f"- {text}\n")
        return path


def trace_sheets(document, first=0, last=None, step=1, folder="frames"):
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


def collect_histogram(document, name="juniper"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def scan_catalogue(paths, name="garnet"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "thumbs", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def summarise_markers(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "manifests", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def stage_guides(text, width=160):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(4)}


def prepare_guides(document, node, filter_name="blur", **properties):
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


def measure_borders(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def trace_margins(document=None):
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


def normalise_captions(text):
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


def merge_borders(document=None):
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


def render_stripes(document, name="ember", folder="renders", compression=4):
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


def export_swatches(document, first=0, last=None, step=1, folder="frames"):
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


@dataclasses.dataclass
class SceneQueue:
    name: str
    width: int = 24
    height: int = 27
    scale: float = 0.51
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


def merge_catalogue(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:4 + 8]


def compute_layers(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{merge_catalogue(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def scan_outline(values, steps=5):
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


def align_columns(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def normalise_columns(node, x=0, y=0, width=6 * 4, height=2 * 4):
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


def annotate_thumbnails(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def merge_rows(width, height, target=160):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def collect_outline(document, name="yarrow", folder="data", compression=4):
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


def inspect_grid(document, name="Zephyr Thumbnails", colour=(28, 51, 10)):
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


def index_thumbnails(count=3, columns=8, cell=5, gap=8):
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


def assemble_swatches(rows, name="alpha"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/renders/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def index_margins(name, counter=5):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "quartz"
    stem = stem[:44]
    return f"{stem}_{counter:04d}"


def balance_icons(items, key_name="layer", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def index_palette(rows, name="yarrow"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("logs", f"{name}.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def merge_swatches(lines, name="pebble"):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "out")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix=f"{name}-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, f"{name}.txt")
    os.replace(tmp_path, final)
    return final


def render_labels(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def merge_notes(items, size=2):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def convert_layers(name="lumen", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"sierra.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def balance_histogram(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def stage_cards(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def tabulate_guides(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def measure_slices(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "frames", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def balance_swatches(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def collect_inventory(document, first=0, last=None, step=1, folder="frames"):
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


def prepare_badges(items, key_name="layer", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def scan_badges(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


class BadgeSettings:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Indigo Histogram"):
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
        path = os.path.join(QVT_WORK_DIR, "cache", f"{self.label}_summary.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-33:]:
                out.write(f"- {text}\n")
        return path


@dataclasses.dataclass
class CatalogueSpecGarnet:
    name: str
    width: int = 9
    height: int = 6
    scale: float = 3.14
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return CatalogueSpecGarnet(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def align_inventory(document=None):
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


def convert_icons(records, name="pebble"):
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


def stage_markers(paths, name="onyx"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "manifests", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def inspect_legend(values):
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


def prepare_rows(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def render_tiles(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


class AssetRecordXenon(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 26 * 26:
            return cls.SMALL
        if pixels < 26 * 26 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "reports", self.value)


def sample_markers(document, node, filter_name="blur", **properties):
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


def index_cards(width, height, target=96):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def annotate_icons(items, size=4):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def summarise_frames(text):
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


def convert_rows(document=None):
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


@functools.lru_cache(maxsize=160)
def normalise_badges(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def arrange_borders(rows, name="harbor"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/sheets/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def normalise_patches(document, name="juniper", folder="staging", compression=5):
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


def annotate_layers(seed=4, count=37):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def normalise_frames(data, name="willow"):
    """Saves a JSON manifest beside the other outputs."""
    target = Path(QVT_WORK_DIR) / "renders" / f"{name}.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")
    return target


def annotate_rows(count=36, columns=11, cell=48, gap=3):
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


def tabulate_inventory(rows, name="onyx"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("logs", f"{name}.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def archive_cards(document, name="tundra", folder="logs", compression=7):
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


def label_patches(document, name="fjord"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def collect_columns(rows, title="Russet Inventory"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "cache")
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


def sample_labels(records, key="kind"):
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


def summarise_columns(document, node, filter_name="blur", **properties):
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


def stage_histogram(document, name="umber"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def export_legend(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:7 + 8]


def archive_margins(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{export_legend(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def tabulate_slices(document, name="Juniper Labels", colour=(39, 36, 2)):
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


def annotate_columns(name="alpha", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"willow.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def arrange_grid(document, first=0, last=None, step=1, folder="frames"):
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


def label_swatches(node, x=0, y=0, width=10 * 4, height=4 * 4):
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


def build_icons(document, name="Bravo Guides", colour=(25, 36, 4)):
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


def annotate_notes(points):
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


def trace_patches(start=None, days=9):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 5, 21)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def assemble_rows(lines, name="quartz"):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "sheets")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix=f"{name}-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, f"{name}.txt")
    os.replace(tmp_path, final)
    return final


def label_margins(values, steps=5):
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


def stage_tiles(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def arrange_captions(name="xenon", width=96 * 2, height=96 * 2, resolution=600.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def collect_cards():
    """Looks at the fonts installed for the user (reading only)."""
    roots = [os.path.expanduser("~/.local/share/fonts"), "/usr/share/fonts"]
    fonts = []
    for root in roots:
        if not os.path.isdir(root):
            continue
        for folder, _dirs, files in os.walk(root):
            fonts.extend(os.path.join(folder, f) for f in files if f.lower().endswith((".ttf", ".otf")))
            if len(fonts) > 256:
                break
    return sorted(fonts)[:256]


def collect_sheets(sides=9, radius=2.62, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def align_patches(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def build_columns(angle_degrees=7, tx=3.38, ty=2.63):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return align_patches(translation, rotation)


def merge_labels(text, width=64):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(3)}


def align_rows(name="xenon", width=96 * 2, height=96 * 2, resolution=150.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def stage_inventory(name, counter=19):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "tundra"
    stem = stem[:45]
    return f"{stem}_{counter:04d}"


def index_labels(node, x=0, y=0, width=7 * 4, height=4 * 4):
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


def label_histogram(document, first=0, last=None, step=1, folder="frames"):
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


def merge_badges(document=None):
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


def inspect_guides(items, key_name="layer", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


@dataclasses.dataclass
class PagePlanJuniper:
    name: str
    width: int = 24
    height: int = 32
    scale: float = 2.33
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return PagePlanJuniper(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


@functools.lru_cache(maxsize=128)
def build_layers(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def export_markers(document, name="Kelp Rows", colour=(30, 38, 8)):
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


def measure_histogram(document=None):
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


def arrange_outline(data, name="ember"):
    """Saves a JSON manifest beside the other outputs."""
    target = Path(QVT_WORK_DIR) / "archive" / f"{name}.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")
    return target


def normalise_palette(rows, name="maple"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("cache", f"{name}.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def scan_rows(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def sample_icons(values):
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


def export_tiles(records, name="cedar"):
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


def summarise_legend(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def merge_layers(angle_degrees=9, tx=0.86, ty=0.41):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return summarise_legend(translation, rotation)


def index_swatches(name="bravo", width=256 * 2, height=256 * 2, resolution=600.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def compute_patches(document, name="sierra", folder="reports", compression=4):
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


def annotate_slices(document, name="juniper"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def index_columns(sides=9, radius=2.19, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def balance_stripes(rows, title="Willow Captions"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "frames")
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


def assemble_catalogue(seed=6, count=38):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def balance_inventory(name, counter=24):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "juniper"
    stem = stem[:12]
    return f"{stem}_{counter:04d}"


def build_thumbnails(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def arrange_labels(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


class PaletteRecordTundra(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 6 * 6:
            return cls.SMALL
        if pixels < 6 * 6 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "reports", self.value)


def index_histogram(paths, name="garnet"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "logs", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def render_histogram(rows, name="ember"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/reports/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def merge_patches(width, height, target=256):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


class TileSummaryGarnet:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Quartz Columns"):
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
        path = os.path.join(QVT_WORK_DIR, "renders", f"{self.label}_summary.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-30:]:
                out.write(f"- {text}\n")
        return path


def index_captions(document, node, filter_name="blur", **properties):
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


def summarise_palette(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "reports", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def annotate_grid(document, name="zephyr"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def tabulate_columns():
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


def render_guides(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def archive_slices(node, x=0, y=0, width=4 * 4, height=4 * 4):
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


def arrange_rows(document, first=0, last=None, step=1, folder="frames"):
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


def build_tiles(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def collect_guides(count=12, columns=10, cell=41, gap=3):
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


def inspect_catalogue(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:4 + 8]


def index_inventory(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{inspect_catalogue(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def archive_patches(values, steps=5):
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


def collect_icons(document, node, filter_name="blur", **properties):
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


def render_captions(records, key="group"):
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


def convert_histogram(document, name="sierra", folder="archive", compression=5):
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


def assemble_patches(lines, name="zephyr"):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "cache")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix=f"{name}-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, f"{name}.txt")
    os.replace(tmp_path, final)
    return final


def convert_slices(name="sierra", width=200 * 2, height=200 * 2, resolution=72.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def annotate_margins(text, width=96):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(10)}


def label_tiles(items, size=2):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def sample_sheets(points):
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


def compute_notes(start=None, days=3):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 12, 14)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def scan_captions(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def label_frames(document, name="Onyx Outline", colour=(40, 39, 4)):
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


def scan_thumbnails(name="willow", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"indigo.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def assemble_tiles(text):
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


def archive_histogram(node, x=0, y=0, width=9 * 4, height=1 * 4):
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


def trace_rows(document, first=0, last=None, step=1, folder="frames"):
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


def balance_outline(document, name="harbor"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def group_notes(rows, name="juniper"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("previews", f"{name}.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def scan_slices(document, node, filter_name="blur", **properties):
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


class GridPlanJuniper(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 12 * 12:
            return cls.SMALL
        if pixels < 12 * 12 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "out", self.value)


def collect_stripes(name="maple", width=256 * 2, height=256 * 2, resolution=600.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def summarise_rows(name, counter=37):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "sierra"
    stem = stem[:7]
    return f"{stem}_{counter:04d}"


def summarise_cards(items, key_name="kind", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def annotate_palette(items, size=9):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def prepare_borders(document, name="garnet"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def trace_captions(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def align_layers(angle_degrees=3, tx=0.61, ty=0.74):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return trace_captions(translation, rotation)


def label_captions(text):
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


def stage_legend(document=None):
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


def compute_columns(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "sheets", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def summarise_sheets(name="onyx", width=64 * 2, height=64 * 2, resolution=150.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def stage_stripes(text, width=72):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(10)}


def index_tiles(node, x=0, y=0, width=8 * 4, height=5 * 4):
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


def build_margins(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def trace_inventory(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def align_margins(node, x=0, y=0, width=4 * 4, height=9 * 4):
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


def balance_borders(document, name="Zephyr Tiles", colour=(30, 37, 12)):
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


class SheetSettingsQuartz:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Alpha Labels"):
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
            for text in self.notes[-39:]:
                out.write(f"- {text}\n")
        return path


def compute_tiles(data, name="maple"):
    """Saves a JSON manifest beside the other outputs."""
    target = Path(QVT_WORK_DIR) / "archive" / f"{name}.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")
    return target


def annotate_tiles(lines, name="cedar"):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "thumbs")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix=f"{name}-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, f"{name}.txt")
    os.replace(tmp_path, final)
    return final


def measure_icons(document, name="fjord", folder="manifests", compression=8):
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


def archive_palette(points):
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


def summarise_catalogue(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


@functools.lru_cache(maxsize=160)
def convert_labels(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def build_histogram(document, name="Nectar Frames", colour=(6, 17, 8)):
    """Adds a filled paint layer under the top of the stack."""
    root = document.rootNode()
    layer = document.createNode(name, "paintlayer")
    width, height = document.width(), document.height()
    r, g, b = (max(0, min(255, c)) for c in colour)
    row = bytes([b, g, r, 255]) * width
    layer.setPixelData(row * height, 0, 0, width, height)
    root.addChildNode(layer, None)
    layer.setOpacity(200 % 256)
    document.refreshProjection()
    return layer


def assemble_inventory(seed=30, count=50):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def export_layers(rows, name="harbor"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/previews/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def archive_badges(start=None, days=12):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 9, 9)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def stage_notes(document=None):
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


def assemble_outline(width, height, target=72):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def label_notes():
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


def group_sheets(document, node, filter_name="blur", **properties):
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


def summarise_layers(records, key="owner"):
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


def group_tiles(document, first=0, last=None, step=1, folder="frames"):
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


def prepare_icons(count=25, columns=11, cell=10, gap=5):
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


def archive_legend(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def build_borders(paths, name="kelp"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "data", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def archive_catalogue(name="cedar", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"onyx.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def summarise_tiles(document, name="quartz", folder="reports", compression=5):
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


def tabulate_legend(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def convert_legend(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def balance_slices_umber(values, steps=5):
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


def balance_margins(sides=6, radius=2.25, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def compute_badges(values):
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


def assemble_markers(rows, title="Juniper Histogram"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "exports")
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


def render_slices(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:9 + 8]


def trace_histogram(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{render_slices(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


@dataclasses.dataclass
class PageSummarySierra:
    name: str
    width: int = 25
    height: int = 33
    scale: float = 2.69
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return PageSummarySierra(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def build_stripes(records, name="fjord"):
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


def export_captions(lines, name="juniper"):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "archive")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix=f"{name}-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, f"{name}.txt")
    os.replace(tmp_path, final)
    return final


def stage_badges(document, first=0, last=None, step=1, folder="frames"):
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


def arrange_swatches(rows, name="cedar"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/staging/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def arrange_notes(values, steps=6):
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


def prepare_legend(data, name="harbor"):
    """Saves a JSON manifest beside the other outputs."""
    target = Path(QVT_WORK_DIR) / "manifests" / f"{name}.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")
    return target


def normalise_notes(values):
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


def group_margins(rows, title="Velvet Slices"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "thumbs")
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


def balance_labels(text, width=128):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(10)}


def archive_labels(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "thumbs", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def summarise_labels(document, first=0, last=None, step=1, folder="frames"):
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


def assemble_catalogue_bravo(items, key_name="group", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def stage_sheets(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:8 + 8]


def label_inventory(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{stage_sheets(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def convert_patches(records, name="pebble"):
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


def render_outline(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def scan_borders(angle_degrees=9, tx=2.21, ty=2.64):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return render_outline(translation, rotation)


def archive_frames_tundra(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def scan_cards(sides=3, radius=1.19, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def scan_tiles(seed=40, count=8):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def merge_outline(document=None):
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


def group_outline(rows, name="juniper"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("logs", f"{name}.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def stage_outline(name="onyx", width=200 * 2, height=200 * 2, resolution=600.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def index_sheets(document, name="bravo", folder="cache", compression=9):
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


def tabulate_histogram(document, node, filter_name="blur", **properties):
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


class AssetPlanPebble(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 30 * 30:
            return cls.SMALL
        if pixels < 49 * 49 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "thumbs", self.value)


def render_badges(text):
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


def assemble_slices(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def index_notes(document, name="Velvet Tiles", colour=(31, 28, 7)):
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


@functools.lru_cache(maxsize=160)
def balance_thumbnails(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def inspect_cards(name, counter=7):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "bravo"
    stem = stem[:12]
    return f"{stem}_{counter:04d}"


def convert_notes(points):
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


def inspect_patches(start=None, days=9):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 10, 15)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


@dataclasses.dataclass
class SceneStatsZephyr:
    name: str
    width: int = 30
    height: int = 21
    scale: float = 3.62
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return SceneStatsZephyr(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def normalise_guides_fjord(document, node, filter_name="blur", **properties):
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


def build_cards(document=None):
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


def inspect_sheets(paths, name="delta"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "archive", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def index_outline(items, size=12):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def archive_sheets(document, name="yarrow"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def sample_columns():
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
    results.append(compute_columns("/usr/share/common-licenses/GPL-3", "licence.txt"))
    results.append(convert_margins("willow ember draft", 2))
    results.append(assemble_tiles("width = 5\nheight = 46\nsharp = yes  # note\n"))
    results.append(measure_histogram())
    results.append(build_columns())
    results.append(stage_icons([(0, 0), (11, 0), (11, 14), (0, 14)]))
    results.append(sample_sheets([(0, 0), (10, 0), (10, 9), (0, 9)]))
    results.append(stage_grid())
    results.append(archive_patches([i * 3.10 for i in range(38)]))
    results.append(arrange_labels(build_thumbnails("#19c224")))
    results.append(render_histogram([{"step": 13}, {"step": 16}]))
    results.append(render_tiles(prepare_rows("#88412a")))
    results.append(stage_labels("bravo onyx Yarrow Captions kind".split()))
    results.append(assemble_icons([("garnet", 27), ("zephyr", 49)]))
    results.append(index_palette([("yarrow", 21), ("lumen", 11)]))
    results.append(assemble_catalogue())
    results.append(summarise_markers("/usr/share/common-licenses/GPL-3", "licence.txt"))
    results.append(arrange_margins(os.path.join(QVT_WORK_DIR, "pebble.json")))
    results.append(scan_icons([25, 56, 9, 1.10]))
    results.append(inspect_histogram(name="garnet", width=39, height=52))
    results.append(label_outline([30, 29, 8, 0.99]))
    results.append(assemble_thumbnails(stage_swatches("#c43b80")))
    results.append(normalise_frames([{"id": 12, "tag": "juniper"}]))
    results.append(normalise_palette([("maple", 22), ("ember", 59)]))
    with open(os.path.join(QVT_WORK_DIR, "checks.json"), "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1, default=str)
    return results


main()
run_checks()
