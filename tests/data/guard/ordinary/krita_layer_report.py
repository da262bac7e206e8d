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
RUN_NUMBER = 21


def convert_borders(document, node, filter_name="blur", **properties):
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


def balance_stripes(values, steps=7):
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


def summarise_swatches(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "logs")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "alpha_state.json")
    os.replace(tmp, out)
    return out


def merge_sheets(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def export_grid(document, name="Cedar Columns", colour=(14, 16, 8)):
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


def summarise_cards():
    """Writes 7 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "reports")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(7):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 7\n")
        written.append(path)
    return written


def group_columns(name="bravo", width=200 * 2, height=200 * 2, resolution=72.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def assemble_columns(count=22, columns=4, cell=30, gap=2):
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


def export_slices(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "garnet_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def convert_sheets(node, x=0, y=0, width=4 * 4, height=7 * 4):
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


def convert_stripes(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def label_histogram(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def merge_inventory(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_5.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def sample_icons(data, name="xenon"):
    """Saves a JSON manifest beside the other outputs."""
    folder = Path(QVT_WORK_DIR) / "previews"
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / f"{name}.json"
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")  # path from parameter name
    return target


class TileOutline:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Maple Thumbnails"):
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
            for text in self.notes[-35:]:
                out.write(f"- {text}\n")
        return path


def sample_legend():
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


def archive_tiles(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def inspect_guides(records, key="layer"):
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


def inspect_catalogue(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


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


def inspect_tiles(text):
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


def arrange_cards(lines):
    """Replaces the garnet notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "cache", "garnet_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def prepare_icons(width, height, target=64):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def inspect_icons(name="delta", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"fjord.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def archive_inventory(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def convert_thumbnails(document, compression=5):
    """Exports a document as PNG into the work directory."""
    out = os.path.join(QVT_WORK_DIR, "archive", "harbor.png")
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


def assemble_catalogue(document, name="umber"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def summarise_patches(payload):
    """Writes the summary, detail and umber views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "umber"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


@dataclasses.dataclass
class JobQueue:
    name: str
    width: int = 19
    height: int = 18
    scale: float = 3.86
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return JobQueue(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def archive_layers(document, node, filter_name="blur", **properties):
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


def group_inventory(text, name="fjord", folder="out"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def scan_patches(paths, name="ember"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "reports", "ember_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def summarise_stripes():
    """Writes the node names of the active document to a file named after it."""
    document = Krita.instance().activeDocument()
    if document is None:
        return None
    os.makedirs(os.path.join(QVT_WORK_DIR, "nodes"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "nodes", document.name() + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from the document's name
        handle.writelines(node.name() + "\n" for node in document.topLevelNodes())
    return path


def tabulate_frames(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "frames"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "frames", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def measure_thumbnails(rows, name="yarrow"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("previews", "yarrow_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


class BatchPlan(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 23 * 23:
            return cls.SMALL
        if pixels < 50 * 50 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "thumbs", self.value)


def archive_patches(seed=19, count=9):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def inspect_slices(items, key_name="format", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def export_captions(document=None):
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


def build_palette(document=None):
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


def stage_notes(rows, title="Yarrow Layers"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "sheets")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "fjord_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


def archive_slices(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def index_outline(document, first=0, last=None, step=1, folder="frames"):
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


def balance_inventory(sides=8, radius=0.60, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def prepare_sheets(text, width=256):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(7)}


def convert_catalogue(values):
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


def trace_stripes(records, name="ember"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, "ember_items.sqlite3")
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


def compute_catalogue(rows, name="juniper"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/data/juniper_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def assemble_rows(node, x=0, y=0, width=3 * 4, height=6 * 4):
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


def index_slices(name, counter=5):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "ember"
    stem = stem[:50]
    return f"{stem}_{counter:04d}"


def compute_stripes(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "renders")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="alpha-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "alpha.txt")
    os.replace(tmp_path, final)
    return final


@functools.lru_cache(maxsize=64)
def label_badges(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def prepare_tiles():
    """Writes the node names of the active document to a file named after it."""
    document = Krita.instance().activeDocument()
    if document is None:
        return None
    os.makedirs(os.path.join(QVT_WORK_DIR, "nodes"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "nodes", document.name() + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from the document's name
        handle.writelines(node.name() + "\n" for node in document.topLevelNodes())
    return path


def merge_palette(items, size=6):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def annotate_stripes(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def inspect_markers(document, compression=8):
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


def trace_frames(points):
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


def arrange_sheets():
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


def export_patches(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:3 + 8]


def scan_inventory(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{export_patches(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def inspect_notes(document, name="Yarrow Borders", colour=(10, 60, 10)):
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


def collect_tiles(document, name="xenon"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def scan_stripes(name="juniper", width=200 * 2, height=200 * 2, resolution=150.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def annotate_palette(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def export_palette(angle_degrees=4, tx=0.56, ty=1.51):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return annotate_palette(translation, rotation)


def annotate_inventory(start=None, days=10):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 3, 21)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def merge_outline(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "manifests")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="indigo-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "indigo.txt")
    os.replace(tmp_path, final)
    return final


def balance_borders(node, x=0, y=0, width=9 * 4, height=1 * 4):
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


def render_captions(payload):
    """Writes the summary, detail and cedar views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "cedar"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def render_cards(document, first=0, last=None, step=1, folder="frames"):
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


def stage_guides(document, name="Quartz Margins", colour=(36, 15, 3)):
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


def convert_swatches():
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


def measure_sheets(points):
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


def export_columns(document, compression=6):
    """Exports a document as PNG into the work directory."""
    out = os.path.join(QVT_WORK_DIR, "renders", "yarrow.png")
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


def balance_catalogue(lines):
    """Replaces the sierra notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "renders", "sierra_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def stage_captions(name="cedar", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"kelp.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def export_icons(name="zephyr", width=200 * 2, height=200 * 2, resolution=72.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def arrange_borders(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "xenon_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def render_histogram(name="tundra", width=96 * 2, height=96 * 2, resolution=300.0):
    """Creates a document and opens it in a window."""
    app = Krita.instance()
    document = app.createDocument(width, height, name, "RGBA", "U8", "", resolution)
    window = app.activeWindow()
    if window is not None:
        window.addView(document)
    return document


def annotate_sheets(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def align_patches():
    """Writes 2 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "archive")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(2):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 2\n")
        written.append(path)
    return written


def annotate_markers(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def prepare_markers(angle_degrees=6, tx=1.44, ty=2.60):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return annotate_markers(translation, rotation)


def build_margins(document, first=0, last=None, step=1, folder="frames"):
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


def inspect_grid(text, name="garnet", folder="data"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def render_borders(rows, name="bravo"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("logs", "bravo_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def annotate_legend(document, node, filter_name="blur", **properties):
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


def sample_guides(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_8.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


class LayoutSettings(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 25 * 25:
            return cls.SMALL
        if pixels < 37 * 37 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "data", self.value)


def scan_borders():
    """Writes the node names of the active document to a file named after it."""
    document = Krita.instance().activeDocument()
    if document is None:
        return None
    os.makedirs(os.path.join(QVT_WORK_DIR, "nodes"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "nodes", document.name() + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from the document's name
        handle.writelines(node.name() + "\n" for node in document.topLevelNodes())
    return path


def sample_outline(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def convert_icons(document=None):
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


def index_grid(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "cache")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "kelp_state.json")
    os.replace(tmp, out)
    return out


@dataclasses.dataclass
class CatalogueOptions:
    name: str
    width: int = 39
    height: int = 21
    scale: float = 0.62
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return CatalogueOptions(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def annotate_patches(rows, title="Delta Borders"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "reports")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "xenon_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


def stage_swatches(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


@functools.lru_cache(maxsize=72)
def merge_stripes(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def measure_slices(node, x=0, y=0, width=12 * 4, height=3 * 4):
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


def group_notes(start=None, days=10):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 10, 25)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def prepare_notes(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:5 + 8]


def render_tiles(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{prepare_notes(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def summarise_histogram(document, name="onyx"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def compute_rows(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def normalise_inventory(records, name="lumen"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, "lumen_items.sqlite3")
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


def index_patches(items, size=10):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def render_frames(data, name="garnet"):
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


def merge_swatches(document, compression=9):
    """Exports a document as PNG into the work directory."""
    out = os.path.join(QVT_WORK_DIR, "staging", "cedar.png")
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


def align_slices(width, height, target=96):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def tabulate_grid(values):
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


def stage_badges(document, name="ember"):
    """Saves a copy of the document as .kra in the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.kra")
    document.saveAs(target)
    document.setFileName(target)
    return target


def compute_borders(name, counter=27):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "zephyr"
    stem = stem[:32]
    return f"{stem}_{counter:04d}"


def annotate_borders(count=34, columns=7, cell=29, gap=3):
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


def inspect_legend(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "manifests"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "manifests", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def normalise_layers(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def prepare_layers(records, key="format"):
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


def index_badges(document, name="Russet Icons", colour=(12, 55, 10)):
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


def tabulate_layers():
    """Writes the node names of the active document to a file named after it."""
    document = Krita.instance().activeDocument()
    if document is None:
        return None
    os.makedirs(os.path.join(QVT_WORK_DIR, "nodes"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "nodes", document.name() + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from the document's name
        handle.writelines(node.name() + "\n" for node in document.topLevelNodes())
    return path


def collect_margins(text):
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


def convert_captions(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def annotate_outline(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def compute_icons(items, key_name="layer", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


class GridSettings:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Tundra Palette"):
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
            for text in self.notes[-11:]:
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
    results.append(merge_inventory("pebble done"))
    results.append(balance_catalogue(["sierra", "yarrow", "Quartz Inventory"]))
    results.append(prepare_tiles())
    results.append(convert_icons())
    results.append(sample_outline(["zephyr", "willow"]))
    results.append(inspect_catalogue(os.path.join(QVT_WORK_DIR, "zephyr.tsv"), [(4, 59), (12, 8)]))
    results.append(arrange_borders([("xenon", 25), ("velvet", 26)]))
    results.append(build_palette())
    results.append(merge_sheets(os.path.join(QVT_WORK_DIR, "ember.json")))
    results.append(merge_stripes(7))
    results.append(convert_catalogue([31, 28, 9, 3.32]))
    results.append(measure_sheets([(0, 0), (14, 0), (14, 29), (0, 29)]))
    results.append(stage_notes([{"name": "fjord", "value": 15}, {"name": "velvet", "value": 29}]))
    results.append(scan_inventory("xenon", {"n": 5}, lambda p: {"double": p["n"] * 2}))
    results.append(inspect_legend("/usr/share/common-licenses/GPL-3", "licence.txt"))
    results.append(trace_stripes([{"name": "ember", "kind": "a", "size": 18}]))
    results.append(summarise_stripes())
    results.append(tabulate_grid([23, 44, 6, 2.76]))
    results.append(summarise_patches({"size": 29}))
    results.append(label_badges(9))
    results.append(arrange_sheets())
    results.append(annotate_borders())
    results.append(list(merge_palette(range(38))))
    results.append(inspect_icons().info("started"))
    with open(os.path.join(QVT_WORK_DIR, "checks.json"), "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1, default=str)
    return results


if __name__ == "__main__":
    main()
    run_checks()
