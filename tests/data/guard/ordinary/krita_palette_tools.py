"""Krita script: palette tools.

Helpers and steps for the palette tools job; every output goes to the work directory.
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

log = logging.getLogger("krita.palette_tools")
OUTPUT_ROOT = os.path.join(QVT_WORK_DIR, "palette_tools")


def tabulate_patches(document, first=0, last=None, step=1, folder="frames"):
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


def convert_sheets(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:3 + 8]


def align_markers(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{convert_sheets(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def convert_margins(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def balance_catalogue(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def convert_swatches(rows, title="Maple Layers"):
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


def archive_palette(document, name="indigo", folder="reports", compression=3):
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


class AssetSpec(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 3 * 3:
            return cls.SMALL
        if pixels < 59 * 59 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "renders", self.value)


def inspect_stripes(records, name="alpha"):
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


def convert_patches(items, key_name="owner", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


@functools.lru_cache(maxsize=256)
def summarise_catalogue(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def export_stripes(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def trace_captions(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def tabulate_sheets(records, key="layer"):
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


def stage_slices(paths, name="delta"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "cache", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def index_catalogue(seed=11, count=52):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def annotate_columns(name, counter=12):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "velvet"
    stem = stem[:11]
    return f"{stem}_{counter:04d}"


def label_histogram(sides=7, radius=2.96, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def align_inventory(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "logs", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def collect_borders(document, node, filter_name="blur", **properties):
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


def archive_margins(count=14, columns=5, cell=22, gap=4):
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


def build_guides(document, name="Pebble Histogram", colour=(17, 22, 2)):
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


def annotate_thumbnails(document, first=0, last=None, step=1, folder="frames"):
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


def annotate_icons(lines, name="bravo"):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "previews")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix=f"{name}-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, f"{name}.txt")
    os.replace(tmp_path, final)
    return final


def export_rows(points):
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


def convert_inventory(document=None):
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


def render_thumbnails(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def render_markers(width, height, target=64):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def render_icons(rows, name="xenon"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/logs/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def scan_slices(node, x=0, y=0, width=4 * 4, height=2 * 4):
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


def archive_outline(items, size=10):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def group_catalogue(document, name="umber"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def build_stripes(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def tabulate_slices(values, steps=9):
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


def export_inventory(document, name="pebble"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def archive_inventory():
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


def balance_inventory(rows, name="bravo"):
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


def group_columns(text):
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


def convert_outline(node, x=0, y=0, width=5 * 4, height=2 * 4):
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


def scan_frames(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def export_catalogue(angle_degrees=3, tx=3.51, ty=0.44):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return scan_frames(translation, rotation)


def collect_tiles(text, width=96):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(8)}


def archive_icons(name="willow", width=160 * 2, height=160 * 2, resolution=600.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def align_sheets(document, node, filter_name="blur", **properties):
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


def normalise_guides(values):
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


def convert_legend(name="cedar", width=128 * 2, height=128 * 2, resolution=300.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def convert_stripes(document, name="cedar", folder="renders", compression=7):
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


def summarise_legend(name="quartz", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"quartz.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


@dataclasses.dataclass
class AssetOptions:
    name: str
    width: int = 21
    height: int = 9
    scale: float = 2.72
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return AssetOptions(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


class PageEntry:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Fjord Palette"):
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
        path = os.path.join(QVT_WORK_DIR, "reports", f"{self.label}_summary.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-35:]:
                out.write(f"- {text}\n")
        return path


def archive_histogram(document, name="Velvet Labels", colour=(6, 17, 7)):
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


def align_cards(data, name="lumen"):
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


def balance_slices(start=None, days=7):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 2, 4)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def label_outline(document=None):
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


def arrange_swatches(document=None):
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


def trace_badges(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def build_captions(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def inspect_icons(angle_degrees=12, tx=3.61, ty=1.21):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return build_captions(translation, rotation)


def stage_markers(start=None, days=5):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 5, 14)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def tabulate_catalogue(rows, name="fjord"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/exports/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def sample_layers(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def build_thumbnails(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def balance_legend(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:4 + 8]


def compute_swatches(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{balance_legend(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def index_guides(document, name="nectar"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def scan_icons(name="kelp", width=200 * 2, height=200 * 2, resolution=300.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def prepare_patches(document, name="willow", folder="sheets", compression=5):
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
class SheetQueue:
    name: str
    width: int = 12
    height: int = 15
    scale: float = 0.72
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return SheetQueue(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


@functools.lru_cache(maxsize=128)
def trace_borders(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def export_columns(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def index_grid(node, x=0, y=0, width=2 * 4, height=1 * 4):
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


def align_badges(node, x=0, y=0, width=8 * 4, height=1 * 4):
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


class SheetSpec:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Fjord Icons"):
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
            for text in self.notes[-26:]:
                out.write(f"- {text}\n")
        return path


def tabulate_stripes(items, key_name="kind", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def annotate_borders(document, name="pebble"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def render_tiles(name="juniper", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"kelp.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def tabulate_frames(name="alpha", width=64 * 2, height=64 * 2, resolution=72.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def render_sheets(values, steps=3):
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


def compute_sheets(document, first=0, last=None, step=1, folder="frames"):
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


def archive_swatches(sides=6, radius=1.76, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def render_guides(seed=40, count=47):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def align_captions(values):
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


def index_markers(width, height, target=256):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def sample_borders(document, node, filter_name="blur", **properties):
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


def stage_frames(data, name="garnet"):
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


def scan_histogram(count=27, columns=12, cell=14, gap=9):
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


def archive_slices(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "cache", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def label_labels(document=None):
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


def summarise_rows(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def render_cards(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def tabulate_badges(document, first=0, last=None, step=1, folder="frames"):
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


def inspect_badges(name, counter=26):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "umber"
    stem = stem[:18]
    return f"{stem}_{counter:04d}"


class AssetStats(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 3 * 3:
            return cls.SMALL
        if pixels < 26 * 26 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "manifests", self.value)


def inspect_captions(text, width=64):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(9)}


def arrange_labels(paths, name="garnet"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "reports", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def measure_catalogue(document, name="Harbor Grid", colour=(30, 45, 2)):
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


def measure_swatches(records, key="owner"):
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


def render_inventory(points):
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


def collect_columns(lines, name="alpha"):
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


def summarise_labels():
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


def build_catalogue(text):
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


def merge_rows(records, name="fjord"):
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


def label_columns(rows, title="Delta Guides"):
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


def compute_histogram(document, name="cedar", folder="sheets", compression=6):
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


def inspect_patches(document, name="Garnet Slices", colour=(36, 25, 12)):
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


def scan_columns(document, node, filter_name="blur", **properties):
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


def archive_patches(items, size=7):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def tabulate_tiles(rows, name="juniper"):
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


def archive_badges(seed=38, count=5):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def index_badges(document, name="Nectar Thumbnails", colour=(36, 31, 7)):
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


def build_slices(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


@dataclasses.dataclass
class ExportSpec:
    name: str
    width: int = 35
    height: int = 26
    scale: float = 2.73
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return ExportSpec(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def measure_frames(values, steps=3):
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


def prepare_tiles(text, width=160):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(8)}


def assemble_slices(items, size=6):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


@functools.lru_cache(maxsize=72)
def normalise_patches(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def measure_layers(start=None, days=7):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 4, 19)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def annotate_patches(rows, title="Ember Frames"):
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


def balance_labels(rows, name="russet"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/frames/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def prepare_inventory(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def convert_rows():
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


def sample_slices(name, counter=37):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "umber"
    stem = stem[:32]
    return f"{stem}_{counter:04d}"


def sample_swatches(name="ember", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"alpha.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


class AssetSummary:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Sierra Catalogue"):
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
        path = os.path.join(QVT_WORK_DIR, "previews", f"{self.label}_summary.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-6:]:
                out.write(f"- {text}\n")
        return path


def render_rows(document=None):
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


def annotate_palette(document, name="bravo"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def prepare_rows(lines, name="harbor"):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "data")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix=f"{name}-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, f"{name}.txt")
    os.replace(tmp_path, final)
    return final


def normalise_cards(rows, name="garnet"):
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


def export_notes(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "previews", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def summarise_guides(records, name="yarrow"):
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


def compute_cards(document, first=0, last=None, step=1, folder="frames"):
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


def compute_margins(document, name="Nectar Slices", colour=(28, 34, 4)):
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


def inspect_legend(items, key_name="kind", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def summarise_markers(document, node, filter_name="blur", **properties):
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


def label_icons(document, name="maple", folder="sheets", compression=8):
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


def archive_thumbnails(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def tabulate_columns(document, first=0, last=None, step=1, folder="frames"):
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


def arrange_sheets(width, height, target=200):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def trace_labels(document, node, filter_name="blur", **properties):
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


def render_outline(text):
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


def assemble_outline(sides=7, radius=2.71, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def balance_badges(name="kelp", width=128 * 2, height=128 * 2, resolution=300.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def assemble_cards(node, x=0, y=0, width=11 * 4, height=4 * 4):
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


def collect_swatches(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:7 + 8]


def index_slices(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{collect_swatches(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def balance_patches(values):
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


def align_labels(data, name="maple"):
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


def label_cards(records, key="layer"):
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


def normalise_grid(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def annotate_inventory(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def stage_borders(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def collect_layers(points):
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


def build_legend(name="kelp", width=160 * 2, height=160 * 2, resolution=150.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def compute_stripes(document, name="indigo", folder="sheets", compression=6):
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


def normalise_markers(count=40, columns=6, cell=57, gap=7):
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


def index_legend(document, name="kelp"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


class TileStatsBravo(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 36 * 36:
            return cls.SMALL
        if pixels < 25 * 25 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "sheets", self.value)


def sample_legend(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def index_rows(angle_degrees=4, tx=2.05, ty=1.92):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return sample_legend(translation, rotation)


def tabulate_palette(paths, name="cedar"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "logs", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def convert_histogram(document=None):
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


def inspect_tiles(node, x=0, y=0, width=8 * 4, height=5 * 4):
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


def scan_cards(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def align_frames(angle_degrees=5, tx=1.68, ty=2.89):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return scan_cards(translation, rotation)


def group_rows():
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


def trace_frames(text):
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


def trace_patches(document, name="juniper", folder="sheets", compression=4):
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


def build_margins(name, counter=25):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "fjord"
    stem = stem[:52]
    return f"{stem}_{counter:04d}"


def export_frames(document, first=0, last=None, step=1, folder="frames"):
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


def stage_palette(node, x=0, y=0, width=3 * 4, height=7 * 4):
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


def balance_columns(records, name="delta"):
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


def label_notes(document, name="fjord", folder="staging", compression=7):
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


def tabulate_markers(document, node, filter_name="blur", **properties):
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


def convert_captions(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def trace_histogram(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def assemble_tiles(values):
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


def arrange_tiles(name="garnet", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"quartz.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


class BatchPlanWillow(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 4 * 4:
            return cls.SMALL
        if pixels < 7 * 7 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "archive", self.value)


def inspect_histogram(name="quartz", width=128 * 2, height=128 * 2, resolution=300.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def arrange_captions(document=None):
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


@functools.lru_cache(maxsize=200)
def scan_captions(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def summarise_grid(node, x=0, y=0, width=9 * 4, height=9 * 4):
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


def prepare_grid(rows, name="tundra"):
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


class SceneSettingsSierra:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Pebble Legend"):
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


def group_layers(lines, name="alpha"):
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


def align_patches(start=None, days=2):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 4, 26)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def arrange_thumbnails(seed=11, count=54):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def label_inventory(items, size=5):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def export_captions(paths, name="kelp"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "exports", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def prepare_badges(name="umber", width=200 * 2, height=200 * 2, resolution=300.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def align_stripes(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "manifests", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def merge_grid(document, name="ember"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def balance_frames(values, steps=7):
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
    results.append(list(label_inventory(range(10))))
    results.append(align_captions([18, 57, 9, 2.30]))
    results.append(assemble_outline())
    results.append(balance_catalogue(convert_margins("#279dd9")))
    results.append(measure_frames([i * 1.43 for i in range(35)]))
    results.append(annotate_icons(["bravo", "kelp", "Zephyr Labels"]))
    results.append(align_cards([{"id": 34, "tag": "nectar"}]))
    results.append(compute_swatches("delta", {"n": 20}, lambda p: {"double": p["n"] * 2}))
    results.append(align_labels([{"id": 24, "tag": "bravo"}]))
    results.append(balance_labels([{"step": 28}, {"step": 10}]))
    results.append(render_rows())
    results.append(build_thumbnails(sample_layers("#85b2d5")))
    results.append(index_rows())
    results.append(render_cards("pebble sierra Russet Grid kind".split()))
    results.append(index_catalogue())
    results.append(export_notes("/usr/share/common-licenses/GPL-3", "licence.txt"))
    results.append(render_icons([{"step": 36}, {"step": 9}]))
    results.append(arrange_thumbnails())
    results.append(balance_patches([7, 38, 5, 2.38]))
    results.append(render_guides())
    results.append(archive_thumbnails("bravo velvet Yarrow Rows layer".split()))
    results.append(annotate_patches([{"name": "cedar", "value": 4}, {"name": "maple", "value": 24}]))
    results.append(align_markers("russet", {"n": 5}, lambda p: {"double": p["n"] * 2}))
    results.append(label_columns([{"name": "onyx", "value": 40}, {"name": "indigo", "value": 29}]))
    with open(os.path.join(QVT_WORK_DIR, "checks.json"), "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1, default=str)
    return results


if __name__ == "__main__":
    main()
    run_checks()
