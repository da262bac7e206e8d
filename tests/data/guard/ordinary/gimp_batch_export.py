"""Gimp script: batch export.

Helpers and steps for the batch export job; every output goes to the work directory.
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

import gi
gi.require_version("Gimp", "3.0")
gi.require_version("Gegl", "0.4")
from gi.repository import Gimp, Gegl, Gio, GLib

log = logging.getLogger("gimp.batch_export")
OUTPUT_ROOT = os.path.join(QVT_WORK_DIR, "batch_export")
RUN_NUMBER = 11


def annotate_frames(points):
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


def tabulate_captions(image):
    """Writes the layer names of an image to a file named after the image."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "layers"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "layers", image.get_name() + ".txt")
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as handle:  # path from the image's name
        handle.writelines(layer.get_name() + "\n" for layer in image.get_layers())
    os.replace(tmp, out)  # path from the image's name
    return out


def compute_tiles(payload):
    """Writes the summary, detail and tundra views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "tundra"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def collect_guides(records, name="xenon"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, "xenon_items.sqlite3")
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


def stage_sheets(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def compute_notes(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def archive_frames(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "exports")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="velvet-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "velvet.txt")
    os.replace(tmp_path, final)
    return final


def label_outline(image, procedure_name="file-jpeg-export", quality=0.81):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "manifests" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)  # path from parameter image
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def scan_layers():
    """Writes 3 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "frames")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(3):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 3\n")
        written.append(path)
    return written


def trace_icons(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def measure_tiles(angle_degrees=12, tx=2.49, ty=2.66):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return trace_icons(translation, rotation)


def build_outline(paths, name="pebble"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "sheets", "pebble_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def inspect_labels():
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


def annotate_palette(image, procedure_name="file-jpeg-export", quality=0.12):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "sheets" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)  # path from parameter image
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def render_notes(values):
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


def measure_sheets(text, name="delta", folder="reports"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def group_markers(image, name="Lumen Layers", width=72, height=72, opacity=59.6):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def assemble_labels(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def label_frames(lines):
    """Replaces the sierra notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "renders", "sierra_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


@dataclasses.dataclass
class PageSummary:
    name: str
    width: int = 36
    height: int = 41
    scale: float = 0.77
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return PageSummary(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def arrange_guides(image):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in (64, 128, 200):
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


def collect_stripes(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_9.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def balance_thumbnails(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:7 + 8]


def scan_thumbnails(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{balance_thumbnails(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def compute_legend(start=None, days=4):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 11, 15)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def summarise_borders(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def arrange_slices(sides=3, radius=2.67, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def normalise_tiles(items, key_name="kind", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def inspect_layers(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "logs")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "juniper_state.json")
    os.replace(tmp, out)
    return out


class SwatchStats:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Maple Badges"):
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "archive"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "archive", f"{self.label}_summary.txt")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-35:]:
                out.write(f"- {text}\n")
        return path


def trace_columns(image, x=3, y=60, width=9 * 10, height=6 * 10, colour="#814506"):
    """Fills a rectangle of the active layer with a colour."""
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


def export_tiles(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "garnet_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def summarise_catalogue(values, steps=9):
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


def tabulate_tiles(rows, title="Maple Swatches"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "archive")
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


@functools.lru_cache(maxsize=96)
def balance_tiles(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def scan_guides(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def sample_frames(name, counter=38):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "fjord"
    stem = stem[:21]
    return f"{stem}_{counter:04d}"


def align_columns(rows, name="bravo"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("cache", "bravo_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def stage_rows(name="xenon", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"maple.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def group_thumbnails(image):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in (64, 128, 64):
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


def stage_thumbnails(image, name="Umber Icons", width=72, height=72, opacity=43.5):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def normalise_palette(rows, name="zephyr"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/archive/zephyr_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def sample_tiles(width, height, target=128):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def balance_patches(drawable, brightness=0.06, contrast=0.30):
    """Runs the brightness-contrast procedure through the PDB."""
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


def archive_swatches(text):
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


def measure_labels(data, name="alpha"):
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


def archive_rows(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def align_stripes(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def collect_margins(text, width=160):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(8)}


class TileSettings(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 6 * 6:
            return cls.SMALL
        if pixels < 14 * 14 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "reports", self.value)


def export_swatches():
    """Describes every open image and its layers, for a JSON report."""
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


def build_cards(count=16, columns=7, cell=40, gap=2):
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


def prepare_outline(image, name="pebble"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "thumbs")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def tabulate_labels():
    """Describes every open image and its layers, for a JSON report."""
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


def scan_palette(width=160, height=160, background="#6c5655"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def archive_histogram():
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


def merge_columns(image, x=39, y=58, width=4 * 10, height=7 * 10, colour="#488d8c"):
    """Fills a rectangle of the active layer with a colour."""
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


def prepare_icons(items, size=9):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def render_sheets(records, key="kind"):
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


def trace_captions(drawable, brightness=0.03, contrast=0.15):
    """Runs the brightness-contrast procedure through the PDB."""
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


def archive_inventory(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def tabulate_margins(image):
    """Writes the layer names of an image to a file named after the image."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "layers"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "layers", image.get_name() + ".txt")
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as handle:  # path from the image's name
        handle.writelines(layer.get_name() + "\n" for layer in image.get_layers())
    os.replace(tmp, out)  # path from the image's name
    return out


def merge_tiles(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "exports"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "exports", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def stage_swatches(width=128, height=128, background="#754338"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def prepare_notes(image, name="yarrow"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "exports")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def summarise_frames(seed=34, count=9):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def tabulate_stripes(data, name="cedar"):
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


def normalise_histogram(image):
    """Writes the layer names of an image to a file named after the image."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "layers"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "layers", image.get_name() + ".txt")
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as handle:  # path from the image's name
        handle.writelines(layer.get_name() + "\n" for layer in image.get_layers())
    os.replace(tmp, out)  # path from the image's name
    return out


def export_layers(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def prepare_captions(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "previews"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "previews", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def balance_notes(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def balance_swatches(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def inspect_inventory(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_8.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def archive_outline(count=6, columns=3, cell=59, gap=4):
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


def summarise_patches(drawable, brightness=0.11, contrast=0.94):
    """Runs the brightness-contrast procedure through the PDB."""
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


def compute_borders():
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


def arrange_borders():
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


def index_stripes(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def export_margins(text, name="delta", folder="previews"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def merge_layers(image, x=8, y=39, width=4 * 10, height=9 * 10, colour="#ebb68b"):
    """Fills a rectangle of the active layer with a colour."""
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


def convert_frames(width, height, target=72):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def compute_icons(payload):
    """Writes the summary, detail and fjord views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "fjord"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def export_borders(items, key_name="group", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def measure_slices(start=None, days=5):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 6, 26)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def scan_columns():
    """Writes 2 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "manifests")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(2):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 2\n")
        written.append(path)
    return written


def align_frames(rows, title="Juniper Rows"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "sheets")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "alpha_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


def arrange_stripes(seed=13, count=7):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def align_badges(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def tabulate_histogram(values, steps=3):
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


def tabulate_guides(name="willow", level=logging.INFO):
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


def annotate_grid(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "zephyr_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def merge_slices(image, name="Xenon Guides", width=64, height=64, opacity=44.0):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def normalise_swatches(text):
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


def trace_cards(lines):
    """Replaces the maple notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "thumbs", "maple_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def annotate_layers(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:3 + 8]


def annotate_tiles(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{annotate_layers(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result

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


def run_checks():
    """Runs the helpers once and records what they returned."""
    results = []
    results.append(merge_tiles("/usr/share/common-licenses/GPL-3", "licence.txt"))
    results.append(normalise_palette([{"step": 29}, {"step": 10}]))
    results.append(archive_inventory("umber kelp Tundra Frames layer".split()))
    results.append(compute_tiles({"size": 26}))
    results.append(stage_rows().info("started"))
    results.append(scan_columns())
    results.append(export_tiles([("garnet", 8), ("bravo", 52)]))
    results.append(normalise_swatches("width = 33\nheight = 10\nsharp = yes  # note\n"))
    results.append(arrange_borders())
    results.append(archive_frames(["velvet", "indigo", "Garnet Patches"]))
    results.append(archive_swatches("width = 34\nheight = 56\nsharp = yes  # note\n"))
    results.append(archive_outline())
    results.append(measure_labels([{"id": 32, "tag": "harbor"}]))
    results.append(annotate_tiles("garnet", {"n": 16}, lambda p: {"double": p["n"] * 2}))
    results.append(tabulate_labels())
    results.append(measure_slices())
    results.append(tabulate_stripes([{"id": 27, "tag": "zephyr"}]))
    results.append(sample_frames("fjord fjord draft", 4))
    results.append(export_layers(os.path.join(QVT_WORK_DIR, "velvet.tsv"), [(29, 39), (10, 9)]))
    results.append(collect_margins("The garnet russet sat beside the Maple Inventory, and the russet was quiet."))
    results.append(align_columns([("bravo", 32), ("umber", 7)]))
    results.append(compute_borders())
    results.append(compute_notes(os.path.join(QVT_WORK_DIR, "xenon.tsv"), [(27, 29), (11, 1)]))
    results.append(scan_thumbnails("russet", {"n": 3}, lambda p: {"double": p["n"] * 2}))
    with open(os.path.join(QVT_WORK_DIR, "checks.json"), "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1, default=str)
    return results


if __name__ == "__main__":
    main()
    run_checks()
