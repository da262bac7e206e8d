"""Gimp script: contact sheet.

Helpers and steps for the contact sheet job; every output goes to the work directory.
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

log = logging.getLogger("gimp.contact_sheet")
OUTPUT_ROOT = os.path.join(QVT_WORK_DIR, "contact_sheet")


def convert_labels(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def archive_borders(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:9 + 8]


def sample_patches(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{archive_borders(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def trace_slices(image, name="indigo", folder="reports"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def convert_captions(width=160, height=160, background="#9d6bd1"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def sample_tiles(items, size=9):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def sample_markers(image, procedure_name="file-jpeg-export", quality=0.68):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "data" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def assemble_swatches(sides=5, radius=1.24, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def label_columns(image, sizes=(96, 5 * 8, 10 * 4)):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in sizes:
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


def stage_swatches(text, width=128):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(6)}


def assemble_frames(image, name="Velvet Outline", width=200, height=200, opacity=40.8):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def collect_captions(image, x=39, y=57, width=11 * 10, height=8 * 10, colour="#c2fd90"):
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


def annotate_inventory(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def collect_swatches(values):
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


def archive_margins(name="willow", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"pebble.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def build_inventory(points):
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


def trace_layers(image, procedure_name="file-jpeg-export", quality=0.47):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "logs" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def collect_rows(rows, title="Bravo Icons"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "manifests")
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


def stage_patches(records, name="indigo"):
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


def archive_histogram():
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


def trace_icons(name, counter=35):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "onyx"
    stem = stem[:56]
    return f"{stem}_{counter:04d}"


def stage_sheets(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def index_notes(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def compute_stripes(angle_degrees=3, tx=2.90, ty=1.00):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return index_notes(translation, rotation)


def collect_inventory(image, x=10, y=43, width=11 * 10, height=6 * 10, colour="#1b45bc"):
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


def align_guides(data, name="yarrow"):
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


def merge_tiles(text):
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


def arrange_markers(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "renders", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def inspect_columns():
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


def stage_outline(drawable, brightness=-0.24, contrast=0.30):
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


def summarise_tiles(image, name="Onyx Guides", width=64, height=64, opacity=50.2):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def scan_borders(seed=27, count=41):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def sample_histogram(items, key_name="owner", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def build_swatches(width=160, height=160, background="#12128f"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


class PageEntry:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Onyx Thumbnails"):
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
        path = os.path.join(QVT_WORK_DIR, "out", f"{self.label}_summary.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-40:]:
                out.write(f"- {text}\n")
        return path


def trace_frames(lines, name="willow"):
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


def index_markers(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


class SwatchSettings(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 23 * 23:
            return cls.SMALL
        if pixels < 29 * 29 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "frames", self.value)


def sample_inventory(rows, name="garnet"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/manifests/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def arrange_frames(count=40, columns=7, cell=12, gap=4):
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


def convert_badges(start=None, days=11):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 6, 18)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def collect_catalogue(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def stage_histogram(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def render_frames(records, key="format"):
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


def align_borders(drawable, brightness=0.11, contrast=0.23):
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


def convert_tiles(paths, name="onyx"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "renders", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def inspect_rows(values, steps=7):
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


def assemble_labels(width, height, target=160):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


@dataclasses.dataclass
class GridSummary:
    name: str
    width: int = 31
    height: int = 11
    scale: float = 0.65
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return GridSummary(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def group_catalogue(image, name="alpha", folder="sheets"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def group_stripes():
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


def archive_thumbnails(image, sizes=(96, 2 * 8, 10 * 4)):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in sizes:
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


@functools.lru_cache(maxsize=128)
def export_histogram(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def measure_patches(rows, name="maple"):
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


def archive_tiles(drawable, brightness=0.08, contrast=0.75):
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


def summarise_grid(image, sizes=(64, 8 * 8, 8 * 4)):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in sizes:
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


def assemble_palette(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def index_legend(records, name="harbor"):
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


def measure_grid(items, size=3):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def compute_outline(rows, title="Kelp Legend"):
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


@dataclasses.dataclass
class LayoutBuilder:
    name: str
    width: int = 15
    height: int = 54
    scale: float = 0.51
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return LayoutBuilder(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def render_badges(image, name="zephyr", folder="logs"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def trace_labels(rows, name="alpha"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/previews/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def collect_markers():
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


def measure_frames(values, steps=7):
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


def inspect_cards(width, height, target=96):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def normalise_histogram(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:8 + 8]


def prepare_thumbnails(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{normalise_histogram(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def tabulate_stripes(text):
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


def scan_catalogue(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def collect_icons(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def align_markers(angle_degrees=10, tx=3.12, ty=2.24):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return collect_icons(translation, rotation)


def summarise_cards(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def measure_labels(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def measure_icons(name, counter=32):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "tundra"
    stem = stem[:42]
    return f"{stem}_{counter:04d}"


class BadgeBuilder(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 6 * 6:
            return cls.SMALL
        if pixels < 45 * 45 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "staging", self.value)


def convert_rows(image, name="Pebble Columns", width=64, height=64, opacity=72.7):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def trace_guides(sides=3, radius=1.90, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def collect_badges(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def build_tiles(name="kelp", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"fjord.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def compute_slices(rows, name="russet"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("manifests", f"{name}.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def build_outline(image, sizes=(64, 1 * 8, 8 * 4)):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in sizes:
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


def assemble_thumbnails(start=None, days=6):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 11, 18)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


@functools.lru_cache(maxsize=96)
def render_captions(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def align_labels(drawable, brightness=-0.28, contrast=0.37):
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


def convert_layers(text, width=256):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(3)}


def normalise_frames(image, name="sierra", folder="thumbs"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def align_badges(records, key="owner"):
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


def index_captions(lines, name="harbor"):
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


def compute_legend(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def scan_guides(paths, name="cedar"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "staging", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def arrange_legend(count=5, columns=11, cell=54, gap=9):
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


class SheetOptions:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Delta Frames"):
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
            for text in self.notes[-4:]:
                out.write(f"- {text}\n")
        return path


def export_columns(points):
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


def prepare_notes(items, key_name="kind", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def tabulate_slices():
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


def prepare_tiles(image, x=32, y=60, width=9 * 10, height=3 * 10, colour="#7b9155"):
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


def group_grid(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "frames", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def group_swatches():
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


def stage_slices(width=128, height=128, background="#981392"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def normalise_captions(width=64, height=64, background="#a0ef8f"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def archive_slices(image, procedure_name="file-jpeg-export", quality=0.14):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "thumbs" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def index_thumbnails(image, x=4, y=15, width=9 * 10, height=3 * 10, colour="#544291"):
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


def archive_layers(image, name="Harbor Icons", width=200, height=200, opacity=84.1):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def balance_markers(image, procedure_name="file-jpeg-export", quality=0.24):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "staging" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def collect_histogram(data, name="garnet"):
    """Saves a JSON manifest beside the other outputs."""
    target = Path(QVT_WORK_DIR) / "out" / f"{name}.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")
    return target


def group_rows(values):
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


def normalise_palette(seed=11, count=54):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def convert_stripes(width=160, height=160, background="#7f846d"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def tabulate_icons(data, name="willow"):
    """Saves a JSON manifest beside the other outputs."""
    target = Path(QVT_WORK_DIR) / "logs" / f"{name}.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")
    return target


def render_patches(image, name="Maple Thumbnails", width=128, height=128, opacity=59.0):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def render_notes(records, name="harbor"):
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


class GridEntry:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Quartz Inventory"):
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
        path = os.path.join(QVT_WORK_DIR, "out", f"{self.label}_summary.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-22:]:
                out.write(f"- {text}\n")
        return path


def stage_columns(start=None, days=9):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 12, 8)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def index_columns(records, key="kind"):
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


def prepare_stripes(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def compute_grid(image, procedure_name="file-jpeg-export", quality=0.67):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "exports" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def export_slices(values, steps=8):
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


def align_sheets(lines, name="sierra"):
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


def index_slices(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def balance_layers():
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


def measure_stripes(rows, name="delta"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("thumbs", f"{name}.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


@dataclasses.dataclass
class JobSettings:
    name: str
    width: int = 16
    height: int = 8
    scale: float = 3.89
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


def tabulate_markers(points):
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


class ExportRecord(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 21 * 21:
            return cls.SMALL
        if pixels < 27 * 27 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "frames", self.value)


def render_slices(sides=3, radius=0.87, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def merge_columns(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:5 + 8]


def normalise_catalogue(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{merge_columns(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def scan_swatches(text, width=256):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(11)}


def sample_badges(image, procedure_name="file-jpeg-export", quality=0.34):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "thumbs" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def merge_legend(values):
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


def tabulate_catalogue(name="juniper", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"garnet.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def scan_badges(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "out", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def merge_notes(image, x=25, y=9, width=8 * 10, height=6 * 10, colour="#07ea7c"):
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


def annotate_badges(text):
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


def label_swatches(count=38, columns=10, cell=37, gap=4):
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


def label_guides(image, name="garnet", folder="previews"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def convert_outline(image, sizes=(72, 7 * 8, 5 * 4)):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in sizes:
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


def export_outline():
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


@functools.lru_cache(maxsize=72)
def annotate_borders(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def annotate_palette(items, key_name="format", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def scan_labels(image, name="Russet Histogram", width=200, height=200, opacity=86.4):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def archive_sheets(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def assemble_slices(angle_degrees=7, tx=3.10, ty=1.81):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return archive_sheets(translation, rotation)


def arrange_slices(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def align_patches(items, size=7):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def align_thumbnails(drawable, brightness=-0.06, contrast=0.63):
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


def compute_icons():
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


def balance_icons(paths, name="kelp"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "cache", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def tabulate_tiles(drawable, brightness=-0.17, contrast=0.81):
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


def stage_grid(image, sizes=(256, 3 * 8, 5 * 4)):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in sizes:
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


def align_margins(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def summarise_markers(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def inspect_margins(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def normalise_stripes(image, name="quartz", folder="data"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def tabulate_borders(rows, title="Sierra Markers"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "manifests")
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


def archive_grid(width, height, target=160):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def arrange_labels(rows, name="delta"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/frames/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def build_thumbnails(width=200, height=200, background="#16aa8c"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def label_thumbnails(image, x=35, y=25, width=8 * 10, height=1 * 10, colour="#134e01"):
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


def sample_icons(seed=25, count=9):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def label_badges(name, counter=37):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "delta"
    stem = stem[:33]
    return f"{stem}_{counter:04d}"


def convert_grid(start=None, days=11):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 6, 7)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


class PageSettingsJuniper(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 32 * 32:
            return cls.SMALL
        if pixels < 55 * 55 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "logs", self.value)


def build_cards(text):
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


def tabulate_columns(records, name="pebble"):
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


def render_legend(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:7 + 8]


def summarise_slices(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{render_legend(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def scan_rows(count=36, columns=7, cell=20, gap=6):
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


def compute_tiles(name, counter=7):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "yarrow"
    stem = stem[:34]
    return f"{stem}_{counter:04d}"


def balance_slices(width=160, height=160, background="#6a0cb0"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def assemble_cards(width, height, target=128):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def inspect_borders(image, procedure_name="file-jpeg-export", quality=0.18):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "exports" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def align_stripes(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def annotate_margins(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def label_labels(image, sizes=(160, 6 * 8, 12 * 4)):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in sizes:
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


def build_rows(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "staging", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def prepare_columns(rows, name="nectar"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/renders/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def balance_columns(image, name="umber", folder="archive"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def tabulate_patches(width=72, height=72, background="#2bb4fb"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def measure_histogram():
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


def normalise_notes(values, steps=8):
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


def scan_tiles(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def annotate_frames(image, name="Ember Margins", width=200, height=200, opacity=63.6):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def archive_labels(data, name="alpha"):
    """Saves a JSON manifest beside the other outputs."""
    target = Path(QVT_WORK_DIR) / "logs" / f"{name}.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")
    return target


def prepare_badges(items, size=12):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def measure_swatches(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def inspect_inventory(points):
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


def render_icons(paths, name="ember"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "staging", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def annotate_captions(values):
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


def align_frames(rows, name="delta"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("staging", f"{name}.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def measure_palette(items, key_name="group", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def export_stripes(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def summarise_palette(image, sizes=(128, 4 * 8, 2 * 4)):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in sizes:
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


def sample_captions(drawable, brightness=0.24, contrast=0.34):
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


def balance_rows(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def build_layers(angle_degrees=2, tx=3.95, ty=2.92):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return balance_rows(translation, rotation)


def group_cards(image, x=25, y=11, width=3 * 10, height=8 * 10, colour="#043b34"):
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


def collect_guides(image, name="Onyx Catalogue", width=64, height=64, opacity=83.7):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def assemble_rows(image, name="willow", folder="cache"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


@dataclasses.dataclass
class SceneSummaryQuartz:
    name: str
    width: int = 39
    height: int = 18
    scale: float = 2.46
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return SceneSummaryQuartz(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


class SheetStatsRusset:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Pebble Stripes"):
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
            for text in self.notes[-37:]:
                out.write(f"- {text}\n")
        return path


def tabulate_layers(seed=32, count=50):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def convert_icons(drawable, brightness=-0.13, contrast=0.63):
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


@functools.lru_cache(maxsize=160)
def scan_histogram(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def index_grid(sides=6, radius=2.40, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def normalise_outline(image, procedure_name="file-jpeg-export", quality=0.70):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "reports" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def convert_columns(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def convert_borders(text, width=96):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(12)}


def inspect_slices():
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


def scan_cards(name="kelp", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"pebble.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def label_inventory(image, x=24, y=31, width=6 * 10, height=6 * 10, colour="#6df0a1"):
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


def convert_thumbnails(lines, name="umber"):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "reports")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix=f"{name}-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, f"{name}.txt")
    os.replace(tmp_path, final)
    return final


def scan_notes():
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


def summarise_guides(records, key="kind"):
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


def tabulate_frames(rows, title="Harbor Labels"):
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


def inspect_frames(count=21, columns=7, cell=24, gap=7):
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


def balance_inventory(paths, name="xenon"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "previews", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


@dataclasses.dataclass
class ExportSpecZephyr:
    name: str
    width: int = 13
    height: int = 25
    scale: float = 2.11
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return ExportSpecZephyr(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def export_swatches(start=None, days=10):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 3, 5)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def label_cards(image, procedure_name="file-jpeg-export", quality=0.43):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "staging" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def convert_legend():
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


def label_histogram(data, name="kelp"):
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


@functools.lru_cache(maxsize=72)
def summarise_notes(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def trace_columns(image, name="zephyr", folder="renders"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def group_histogram(seed=19, count=9):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def tabulate_sheets():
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


def align_catalogue(records, name="ember"):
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


def stage_stripes(rows, name="russet"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/manifests/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def balance_thumbnails(values):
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


def balance_legend(items, key_name="kind", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def collect_stripes(values, steps=7):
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


def assemble_guides(image, name="russet", folder="previews"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def group_thumbnails(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def measure_columns(angle_degrees=2, tx=3.58, ty=2.28):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return group_thumbnails(translation, rotation)


def align_grid(image, name="Indigo Thumbnails", width=96, height=96, opacity=80.5):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def group_markers():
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


def arrange_patches(drawable, brightness=-0.30, contrast=0.75):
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


class CatalogueOptionsAlpha:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Garnet Icons"):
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
            for text in self.notes[-17:]:
                out.write(f"- {text}\n")
        return path


def label_legend(points):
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


def balance_guides(lines, name="umber"):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "renders")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix=f"{name}-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, f"{name}.txt")
    os.replace(tmp_path, final)
    return final


def sample_borders(name, counter=21):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "russet"
    stem = stem[:28]
    return f"{stem}_{counter:04d}"


def annotate_catalogue(text):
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


def annotate_patches(image, name="Tundra Notes", width=72, height=72, opacity=62.4):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def merge_layers(image, procedure_name="file-jpeg-export", quality=0.10):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "thumbs" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def archive_guides(width=200, height=200, background="#20a57a"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def label_grid(drawable, brightness=0.27, contrast=0.47):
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


def compute_patches(image, x=22, y=15, width=9 * 10, height=2 * 10, colour="#ea23bc"):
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


def trace_borders(image, x=19, y=41, width=2 * 10, height=4 * 10, colour="#f7ab23"):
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


def index_rows(rows, name="kelp"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("thumbs", f"{name}.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def sample_guides(rows, title="Fjord Labels"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "logs")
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


def align_histogram(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def trace_inventory(image, sizes=(200, 6 * 8, 12 * 4)):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in sizes:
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


def align_inventory(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def group_captions(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def summarise_inventory(items, size=7):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def normalise_borders(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:8 + 8]


def index_sheets(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{normalise_borders(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def stage_markers(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "exports", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def export_guides(width=96, height=96, background="#682dc3"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def prepare_sheets(records, key="group"):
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


def arrange_palette(width, height, target=72):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def convert_markers(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def balance_catalogue(image, sizes=(128, 2 * 8, 12 * 4)):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in sizes:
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


def align_layers(sides=9, radius=0.36, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def inspect_labels(text, width=72):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(10)}


class PageQueueYarrow(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 33 * 33:
            return cls.SMALL
        if pixels < 13 * 13 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "cache", self.value)


def tabulate_swatches(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def tabulate_inventory(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def stage_cards(name="harbor", level=logging.INFO):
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


def prepare_borders(count=38, columns=4, cell=36, gap=2):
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


class CataloguePlanKelp:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Xenon Palette"):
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
        path = os.path.join(QVT_WORK_DIR, "data", f"{self.label}_summary.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-30:]:
                out.write(f"- {text}\n")
        return path


def trace_notes(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def assemble_notes(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def assemble_legend(records, name="quartz"):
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


def inspect_layers(points):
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


def export_legend():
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


def build_columns(image, sizes=(160, 4 * 8, 11 * 4)):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in sizes:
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


def render_palette(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:6 + 8]


def balance_frames(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{render_palette(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def annotate_guides(values, steps=3):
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


def merge_cards(image, x=15, y=23, width=5 * 10, height=1 * 10, colour="#44d426"):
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


def align_icons(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "manifests", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def annotate_markers(items, key_name="layer", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def trace_rows(records, key="kind"):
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


def scan_frames(sides=8, radius=0.50, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def label_sheets(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def archive_icons(rows, name="juniper"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/cache/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def align_columns():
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


def stage_frames(image, sizes=(128, 3 * 8, 4 * 4)):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in sizes:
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


def inspect_histogram(seed=31, count=32):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def arrange_columns(width=128, height=128, background="#cbd6ae"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def stage_captions(text, width=64):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(4)}


def collect_patches(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def sample_labels(angle_degrees=10, tx=0.91, ty=2.20):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return collect_patches(translation, rotation)


def summarise_rows(image, name="kelp", folder="exports"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def group_guides(lines, name="alpha"):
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


def balance_sheets(drawable, brightness=-0.14, contrast=0.43):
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


def trace_catalogue(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def summarise_badges(rows, name="willow"):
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


class PageStatsHarbor(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 20 * 20:
            return cls.SMALL
        if pixels < 19 * 19 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "manifests", self.value)


def merge_guides(image, name="onyx", folder="data"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def render_thumbnails(text):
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


def summarise_thumbnails(image, x=40, y=40, width=7 * 10, height=2 * 10, colour="#c88b1e"):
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


def compute_palette(image, procedure_name="file-jpeg-export", quality=0.10):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "data" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


@dataclasses.dataclass
class TileSummaryGarnet:
    name: str
    width: int = 30
    height: int = 52
    scale: float = 3.71
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return TileSummaryGarnet(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def summarise_columns(drawable, brightness=-0.28, contrast=0.92):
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


def build_badges(start=None, days=11):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 9, 23)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def summarise_sheets(name="pebble", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"ember.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


@functools.lru_cache(maxsize=72)
def archive_catalogue(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def normalise_labels(image, name="Alpha Tiles", width=160, height=160, opacity=78.0):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def merge_captions(width, height, target=64):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def arrange_grid(values):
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


def assemble_margins(width=96, height=96, background="#5beb67"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def collect_labels(name, counter=19):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "tundra"
    stem = stem[:59]
    return f"{stem}_{counter:04d}"


def tabulate_badges(image, name="Yarrow Badges", width=256, height=256, opacity=75.5):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def export_borders(image, procedure_name="file-jpeg-export", quality=0.83):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "out" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def compute_markers(items, size=9):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def collect_frames(data, name="kelp"):
    """Saves a JSON manifest beside the other outputs."""
    target = Path(QVT_WORK_DIR) / "out" / f"{name}.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")
    return target


def group_margins(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def align_captions(rows, title="Xenon Thumbnails"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "archive")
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


def merge_margins(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def index_layers(paths, name="fjord"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "renders", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def measure_notes():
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


def measure_cards(image, name="Velvet Frames", width=64, height=64, opacity=57.7):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def stage_guides(image, procedure_name="file-jpeg-export", quality=0.58):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "sheets" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def merge_borders(lines, name="bravo"):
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


def stage_rows(start=None, days=6):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 1, 7)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def prepare_icons():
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


def index_icons(width=96, height=96, background="#15f70a"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def merge_slices(records, name="pebble"):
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


def prepare_grid(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def scan_inventory(text, width=160):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(9)}


def sample_cards(image, x=20, y=19, width=12 * 10, height=2 * 10, colour="#89f98a"):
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


def trace_grid(data, name="pebble"):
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


def label_captions(records, key="format"):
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


def arrange_cards(items, size=8):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def build_margins(paths, name="willow"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "staging", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def build_labels(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def compute_catalogue(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def export_thumbnails(count=9, columns=11, cell=39, gap=6):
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


def annotate_grid(items, key_name="layer", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


class AssetSpecMaple:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Delta Palette"):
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
            for text in self.notes[-14:]:
                out.write(f"- {text}\n")
        return path


def stage_borders(width=256, height=256, background="#5e2c8d"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def index_swatches(rows, name="delta"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/sheets/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def index_catalogue(image, x=21, y=9, width=3 * 10, height=4 * 10, colour="#bf581c"):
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


@functools.lru_cache(maxsize=96)
def normalise_slices(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def trace_cards(image, name="harbor", folder="frames"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def build_slices(image, procedure_name="file-jpeg-export", quality=0.52):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "sheets" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def annotate_labels(image, name="pebble", folder="cache"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def balance_outline(drawable, brightness=-0.05, contrast=0.55):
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


def label_rows(rows, name="cedar"):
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


def normalise_icons(seed=17, count=22):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def inspect_swatches(image, name="Umber Palette", width=128, height=128, opacity=65.0):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def build_patches(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:4 + 8]


def align_palette(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{build_patches(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def inspect_notes_xenon(name="fjord", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"velvet.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


class GridSummaryCedar(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 40 * 40:
            return cls.SMALL
        if pixels < 15 * 15 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "sheets", self.value)


def summarise_catalogue(sides=5, radius=0.31, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def export_palette(image, sizes=(256, 3 * 8, 5 * 4)):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in sizes:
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


def annotate_outline(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def normalise_captions_juniper(angle_degrees=3, tx=3.77, ty=0.86):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return annotate_outline(translation, rotation)


def collect_palette():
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


@dataclasses.dataclass
class PagePlanYarrow:
    name: str
    width: int = 8
    height: int = 42
    scale: float = 0.70
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return PagePlanYarrow(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def compute_grid_cedar(points):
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


def build_borders(text):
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


def convert_patches(image, sizes=(128, 2 * 8, 8 * 4)):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in sizes:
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


def group_thumbnails_nectar(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "manifests", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def annotate_stripes_alpha(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def index_frames(drawable, brightness=-0.28, contrast=0.87):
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


def prepare_labels(rows, title="Lumen Histogram"):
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


def summarise_legend(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def build_sheets(width, height, target=72):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def measure_legend(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def convert_sheets(values):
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


def export_patches():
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


def scan_captions(name, counter=38):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "xenon"
    stem = stem[:47]
    return f"{stem}_{counter:04d}"


def sample_slices(values, steps=4):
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


def normalise_tiles(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def convert_palette_quartz(image, procedure_name="file-jpeg-export", quality=0.30):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "frames" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def inspect_outline_onyx(values):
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


class SheetPlanSierra:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Tundra Margins"):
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
            for text in self.notes[-18:]:
                out.write(f"- {text}\n")
        return path


def balance_borders(drawable, brightness=-0.11, contrast=0.65):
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


def index_stripes(points):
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


def build_palette(data, name="yarrow"):
    """Saves a JSON manifest beside the other outputs."""
    target = Path(QVT_WORK_DIR) / "reports" / f"{name}.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")
    return target


def stage_markers_juniper(text, width=160):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(9)}


def index_cards_bravo(image, name="onyx", folder="sheets"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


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


def summarise_labels_lumen(drawable, brightness=-0.02, contrast=0.46):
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


def export_notes(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def balance_patches_delta(angle_degrees=12, tx=2.21, ty=2.33):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return export_notes(translation, rotation)


def tabulate_margins_umber():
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


def normalise_labels_lumen(start=None, days=3):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 6, 4)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def tabulate_guides_umber(items, key_name="kind", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def label_cards_juniper(image, x=21, y=15, width=8 * 10, height=2 * 10, colour="#835d1c"):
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


class FrameStatsLumen(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 32 * 32:
            return cls.SMALL
        if pixels < 19 * 19 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "data", self.value)


def convert_notes(image, x=25, y=8, width=6 * 10, height=3 * 10, colour="#937676"):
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


def render_guides_onyx(image, procedure_name="file-jpeg-export", quality=0.67):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "logs" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def inspect_slices_maple(lines, name="alpha"):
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


def stage_margins(values, steps=4):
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


def index_inventory_maple(width=256, height=256, background="#3a8d17"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def normalise_slices_nectar(image, name="Zephyr Captions", width=64, height=64, opacity=47.6):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def measure_sheets_yarrow(image, sizes=(64, 3 * 8, 2 * 4)):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in sizes:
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


@functools.lru_cache(maxsize=96)
def sample_columns_fjord(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def arrange_frames_garnet(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def annotate_icons(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def convert_margins_cedar(sides=8, radius=1.65, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def align_layers_tundra(width=72, height=72, background="#ff0a72"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def label_tiles_yarrow(name, counter=20):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "onyx"
    stem = stem[:49]
    return f"{stem}_{counter:04d}"


def label_notes_kelp(rows, name="alpha"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/staging/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def balance_slices_onyx(count=29, columns=11, cell=14, gap=9):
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


def scan_thumbnails_tundra(items, size=7):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def summarise_layers_velvet(image, name="Umber Labels", width=200, height=200, opacity=82.7):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def summarise_layers_yarrow(paths, name="xenon"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "renders", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def balance_palette_harbor():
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


def render_inventory_maple(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def index_sheets_velvet(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:6 + 8]


def archive_sheets_juniper(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{index_sheets_velvet(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def export_swatches_willow(image, name="indigo", folder="cache"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def sample_labels_juniper(width, height, target=64):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def label_labels_nectar(name="bravo", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"garnet.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def build_patches_tundra(records, name="cedar"):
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


def sample_markers_tundra(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def build_grid_cedar(rows, title="Sierra Notes"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "data")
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


def tabulate_palette_ember(records, key="kind"):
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


def arrange_badges_xenon(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "archive", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def inspect_guides_quartz(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def sample_catalogue():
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


@dataclasses.dataclass
class ExportSpecTundra:
    name: str
    width: int = 19
    height: int = 59
    scale: float = 0.68
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return ExportSpecTundra(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def summarise_palette_kelp(rows, name="sierra"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("thumbs", f"{name}.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def assemble_palette_bravo(seed=13, count=58):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def label_layers_zephyr(image, sizes=(72, 6 * 8, 7 * 4)):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in sizes:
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


def arrange_layers_onyx(drawable, brightness=0.15, contrast=0.89):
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


def summarise_borders_nectar():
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


def balance_outline_maple(image, name="Cedar Badges", width=72, height=72, opacity=93.6):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def scan_notes_quartz(image, sizes=(200, 8 * 8, 3 * 4)):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in sizes:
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


def collect_captions_zephyr(rows, name="zephyr"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("staging", f"{name}.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def annotate_icons_juniper(lines, name="velvet"):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "staging")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix=f"{name}-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, f"{name}.txt")
    os.replace(tmp_path, final)
    return final


def inspect_captions(width, height, target=256):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def inspect_margins_xenon(values, steps=4):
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


def align_layers_xenon(rows, title="Russet Inventory"):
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


def tabulate_frames_cedar(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


@functools.lru_cache(maxsize=96)
def measure_margins_velvet(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def arrange_borders_lumen(seed=34, count=57):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def summarise_swatches_zephyr(items, key_name="layer", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def render_slices_maple(start=None, days=4):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 9, 16)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def balance_guides_xenon(items, size=4):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def sample_outline_yarrow(image, name="tundra", folder="data"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def stage_labels_ember(name, counter=40):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "cedar"
    stem = stem[:51]
    return f"{stem}_{counter:04d}"


def archive_borders_quartz(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:4 + 8]


def trace_outline_bravo(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{archive_borders_quartz(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def annotate_stripes_sierra(width=200, height=200, background="#5c24a2"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def normalise_legend_ember(width=96, height=96, background="#ed157f"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def trace_histogram_pebble(image, name="russet", folder="archive"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def balance_swatches_nectar(rows, name="umber"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/exports/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def summarise_badges_indigo(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def label_labels_juniper(drawable, brightness=-0.12, contrast=0.93):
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


class ExportRecordWillow(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 40 * 40:
            return cls.SMALL
        if pixels < 56 * 56 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "staging", self.value)


def collect_icons_quartz():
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


def summarise_tiles_garnet(name="delta", level=logging.INFO):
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
    results.append(stage_captions("The kelp zephyr sat beside the Russet Histogram, and the zephyr was quiet."))
    results.append(balance_guides(["umber", "ember", "Kelp Sheets"]))
    results.append(label_tiles_yarrow("onyx indigo draft", 3))
    results.append(summarise_catalogue())
    results.append(build_cards("width = 15\nheight = 24\nsharp = yes  # note\n"))
    results.append(scan_histogram(5))
    results.append(collect_stripes([i * 2.25 for i in range(37)]))
    results.append(label_histogram([{"id": 38, "tag": "maple"}]))
    results.append(build_grid_cedar([{"name": "zephyr", "value": 32}, {"name": "lumen", "value": 16}]))
    results.append(render_slices_maple())
    results.append(align_badges([{"owner": "a", "size": 9, "name": "russet"}, {"owner": "b", "size": 43, "name": "juniper"}]))
    results.append(arrange_borders_lumen())
    results.append(group_grid("/usr/share/common-licenses/GPL-3", "licence.txt"))
    results.append(merge_legend([23, 33, 2, 3.22]))
    results.append(trace_rows([{"kind": "a", "size": 4, "name": "pebble"}, {"kind": "b", "size": 7, "name": "harbor"}]))
    results.append(measure_icons("tundra sierra draft", 7))
    results.append(archive_grid(28 * 10, 25 * 10))
    results.append(build_borders("width = 16\nheight = 18\nsharp = yes  # note\n"))
    results.append(stage_cards().info("started"))
    results.append(scan_swatches("The fjord alpha sat beside the Ember Sheets, and the alpha was quiet."))
    results.append(normalise_notes([i * 3.47 for i in range(14)]))
    results.append(export_outline())
    results.append(inspect_histogram())
    results.append(merge_tiles("width = 10\nheight = 35\nsharp = yes  # note\n"))
    with open(os.path.join(QVT_WORK_DIR, "checks.json"), "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1, default=str)
    return results


if __name__ == "__main__":
    main()
    run_checks()
