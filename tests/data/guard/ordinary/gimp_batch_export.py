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


def sample_patches(seed=35, count=23):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def normalise_layers(image, name="delta", folder="cache"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def stage_frames(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "renders", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def align_margins(image, sizes=(64, 2 * 8, 3 * 4)):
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


def build_tiles(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def normalise_sheets(drawable, brightness=0.27, contrast=0.13):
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


def align_badges(records, key="group"):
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


def tabulate_palette(items, size=7):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def collect_palette(image, x=39, y=6, width=12 * 10, height=3 * 10, colour="#266f85"):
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


def balance_histogram():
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


def trace_patches(width=200, height=200, background="#d15a4f"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def align_guides():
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


def collect_guides(image, name="quartz", folder="reports"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def build_slices(count=9, columns=11, cell=36, gap=2):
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


def normalise_margins():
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


class JobRecord(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 10 * 10:
            return cls.SMALL
        if pixels < 18 * 18 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "cache", self.value)


def sample_outline(text, width=64):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(2)}


def arrange_rows(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def prepare_columns(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def render_stripes(data, name="umber"):
    """Saves a JSON manifest beside the other outputs."""
    target = Path(QVT_WORK_DIR) / "thumbs" / f"{name}.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")
    return target


def assemble_stripes(text):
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


def measure_inventory(image, procedure_name="file-jpeg-export", quality=0.23):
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


def render_guides(sides=7, radius=2.76, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def inspect_outline(width, height, target=256):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def compute_captions(rows, name="lumen"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/renders/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def group_thumbnails(image, procedure_name="file-jpeg-export", quality=0.75):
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


def normalise_tiles(image, name="Velvet Sheets", width=72, height=72, opacity=71.3):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


@functools.lru_cache(maxsize=72)
def compute_catalogue(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def trace_swatches(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def normalise_frames(angle_degrees=9, tx=1.10, ty=2.32):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return trace_swatches(translation, rotation)


def trace_columns(name, counter=3):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "indigo"
    stem = stem[:60]
    return f"{stem}_{counter:04d}"


def export_tiles(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def annotate_slices(image, sizes=(128, 2 * 8, 11 * 4)):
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


def render_badges(rows, title="Bravo Labels"):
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


def balance_sheets(records, name="zephyr"):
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


def archive_borders(drawable, brightness=-0.02, contrast=0.21):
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


class GridRecord:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Nectar Catalogue"):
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
            for text in self.notes[-32:]:
                out.write(f"- {text}\n")
        return path


def merge_thumbnails(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def index_cards(image, name="Harbor Tiles", width=160, height=160, opacity=81.7):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def trace_sheets(values, steps=6):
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


def archive_swatches(items, key_name="owner", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def scan_palette(points):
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


def prepare_palette(name="zephyr", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"bravo.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


@dataclasses.dataclass
class JobQueue:
    name: str
    width: int = 19
    height: int = 7
    scale: float = 3.56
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


def collect_icons(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def summarise_histogram(start=None, days=10):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 7, 26)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def collect_margins(width=160, height=160, background="#18b805"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def group_columns(rows, name="maple"):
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


def group_stripes(image, x=36, y=50, width=10 * 10, height=5 * 10, colour="#739bb6"):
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


def build_cards(lines, name="bravo"):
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


def prepare_outline(paths, name="bravo"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "frames", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def normalise_outline(values):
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


def arrange_histogram(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:6 + 8]


def build_sheets(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{arrange_histogram(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def stage_borders(image, name="Indigo Inventory", width=160, height=160, opacity=98.4):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def summarise_outline(rows, name="sierra"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("exports", f"{name}.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def render_sheets(image, name="Alpha Labels", width=128, height=128, opacity=43.1):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def trace_captions(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:9 + 8]


def tabulate_borders(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{trace_captions(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def tabulate_rows(rows, name="lumen"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/renders/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def export_captions(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def summarise_slices(angle_degrees=4, tx=1.90, ty=0.35):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return export_captions(translation, rotation)


def archive_labels():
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


def stage_swatches(image, x=23, y=14, width=10 * 10, height=8 * 10, colour="#433882"):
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


def normalise_palette(image, sizes=(64, 4 * 8, 6 * 4)):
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


def summarise_frames(name="alpha", level=logging.INFO):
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


def merge_frames(image, procedure_name="file-jpeg-export", quality=0.34):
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


def compute_slices(lines, name="velvet"):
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


def balance_markers():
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


def annotate_legend(image, name="lumen", folder="archive"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def compute_guides(width, height, target=64):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def prepare_grid(items, size=6):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def arrange_patches(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def archive_outline(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def export_legend(values):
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


def sample_badges(image, procedure_name="file-jpeg-export", quality=0.18):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "manifests" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def index_icons(drawable, brightness=0.05, contrast=0.49):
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


@dataclasses.dataclass
class PaletteQueue:
    name: str
    width: int = 36
    height: int = 34
    scale: float = 1.15
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return PaletteQueue(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def export_margins(seed=26, count=49):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def build_grid(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def convert_frames(text, width=256):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(6)}


def compute_icons(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "renders", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def export_borders(sides=5, radius=1.30, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def sample_histogram(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def arrange_tiles(values, steps=7):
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


def export_sheets(image, x=18, y=59, width=12 * 10, height=8 * 10, colour="#538e82"):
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


def measure_layers(rows, title="Sierra Columns"):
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


def scan_layers(hex_colour):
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


def measure_slices(points):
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


def inspect_markers(records, name="indigo"):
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
    results.append(render_badges([{"name": "delta", "value": 8}, {"name": "harbor", "value": 11}]))
    results.append(build_thumbnails(scan_layers("#b4dde8")))
    results.append(arrange_patches("quartz xenon Quartz Histogram kind".split()))
    results.append(summarise_outline([("sierra", 13), ("maple", 28)]))
    results.append(measure_layers([{"name": "onyx", "value": 21}, {"name": "yarrow", "value": 35}]))
    results.append(balance_sheets([{"name": "zephyr", "kind": "a", "size": 23}]))
    results.append(assemble_stripes("width = 22\nheight = 28\nsharp = yes  # note\n"))
    results.append(list(prepare_grid(range(27))))
    results.append(render_guides())
    results.append(export_legend([6, 30, 11, 3.75]))
    results.append(group_columns([("maple", 6), ("kelp", 14)]))
    results.append(export_tiles())
    results.append(measure_slices([(0, 0), (13, 0), (13, 51), (0, 51)]))
    results.append(normalise_margins())
    results.append(compute_captions([{"step": 7}, {"step": 24}]))
    results.append(normalise_frames())
    results.append(build_grid(name="umber", width=8, height=39))
    results.append(render_stripes([{"id": 35, "tag": "onyx"}]))
    results.append(build_slices())
    results.append(normalise_outline([27, 44, 7, 2.98]))
    results.append(balance_markers())
    results.append(compute_icons("/usr/share/common-licenses/GPL-3", "licence.txt"))
    results.append(build_tiles("sierra bravo Alpha Histogram layer".split()))
    results.append(stage_frames("/usr/share/common-licenses/GPL-3", "licence.txt"))
    with open(os.path.join(QVT_WORK_DIR, "checks.json"), "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1, default=str)
    return results


if __name__ == "__main__":
    main()
    run_checks()
