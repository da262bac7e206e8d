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
RUN_NUMBER = 13


def sample_palette(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def inspect_outline(seed=16, count=60):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def group_layers(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def stage_thumbnails(image):
    """Writes the layer names of an image to a file named after the image."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "layers"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "layers", image.get_name() + ".txt")
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as handle:  # path from the image's name
        handle.writelines(layer.get_name() + "\n" for layer in image.get_layers())
    os.replace(tmp, out)  # path from the image's name
    return out


def arrange_borders(image, name="ember"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "out")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def arrange_palette(text, name="russet", folder="archive"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def build_frames(image, name="Alpha Guides", width=256, height=256, opacity=99.8):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


@dataclasses.dataclass
class PageRecord:
    name: str
    width: int = 15
    height: int = 54
    scale: float = 0.60
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return PageRecord(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def assemble_sheets(payload):
    """Writes the summary, detail and quartz views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "quartz"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def arrange_cards(width, height, target=64):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def scan_slices(values, steps=6):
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


def annotate_patches(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "delta_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def summarise_legend(rows, name="willow"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("reports", "willow_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def label_tiles(image, name="xenon"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "exports")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def scan_borders(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_8.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def label_palette(records, key="kind"):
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


def label_markers(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def inspect_catalogue(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def archive_histogram(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "thumbs")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "xenon_state.json")
    os.replace(tmp, out)
    return out


def index_guides(start=None, days=9):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 1, 23)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def annotate_palette(count=7, columns=3, cell=59, gap=2):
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


def export_frames():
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


def archive_slices(rows, name="lumen"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/exports/lumen_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


class SheetSummary(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 36 * 36:
            return cls.SMALL
        if pixels < 45 * 45 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "frames", self.value)


def measure_notes(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def merge_grid(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def scan_columns(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "sheets")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="cedar-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "cedar.txt")
    os.replace(tmp_path, final)
    return final


def sample_inventory():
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


class TileOutline:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Indigo Columns"):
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "thumbs"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "thumbs", f"{self.label}_summary.txt")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-32:]:
                out.write(f"- {text}\n")
        return path


def balance_borders(image, name="Nectar Tiles", width=128, height=128, opacity=40.6):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def sample_histogram(lines):
    """Replaces the bravo notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "previews", "bravo_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def build_swatches(items, key_name="layer", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def inspect_icons(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "previews"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "previews", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def group_catalogue(drawable, brightness=-0.27, contrast=0.45):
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


def archive_borders(width=96, height=96, background="#ee7a4a"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


@functools.lru_cache(maxsize=200)
def measure_patches(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def index_captions():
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


def arrange_frames(text):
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


def convert_badges(image, x=34, y=5, width=11 * 10, height=1 * 10, colour="#b3e3e3"):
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


def collect_catalogue(data, name="ember"):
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


def render_frames():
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


def build_columns(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def arrange_histogram(angle_degrees=5, tx=2.86, ty=2.53):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return build_columns(translation, rotation)


def summarise_stripes(paths, name="maple"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "manifests", "maple_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def assemble_layers(name, counter=12):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "garnet"
    stem = stem[:13]
    return f"{stem}_{counter:04d}"


def assemble_columns(width=256, height=256, background="#c5cfba"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def collect_icons(records, name="sierra"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, "sierra_items.sqlite3")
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


def stage_badges(rows, title="Quartz Icons"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "logs")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "quartz_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


def balance_histogram(image):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in (64, 128, 256):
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


def convert_legend(points):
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


def tabulate_stripes(name="fjord", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"velvet.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def archive_patches(values):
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


def annotate_histogram(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def sample_markers():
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


def trace_guides(image, x=25, y=20, width=6 * 10, height=5 * 10, colour="#28dc4b"):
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


def scan_frames(drawable, brightness=-0.01, contrast=0.43):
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


def align_slices(text, width=128):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(2)}


def trace_sheets(image):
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


def balance_outline(sides=4, radius=1.20, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def normalise_legend(image, procedure_name="file-jpeg-export", quality=0.78):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "thumbs" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)  # path from parameter image
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def export_badges(items, size=10):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def trace_badges(image, procedure_name="file-jpeg-export", quality=0.91):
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


def merge_layers(image):
    """Writes the layer names of an image to a file named after the image."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "layers"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "layers", image.get_name() + ".txt")
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as handle:  # path from the image's name
        handle.writelines(layer.get_name() + "\n" for layer in image.get_layers())
    os.replace(tmp, out)  # path from the image's name
    return out


def annotate_captions(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:5 + 8]


def balance_layers(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{annotate_captions(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def inspect_histogram(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


@functools.lru_cache(maxsize=128)
def inspect_margins(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def export_notes(records, key="layer"):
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


def align_markers(payload):
    """Writes the summary, detail and nectar views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "nectar"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def normalise_thumbnails(image, name="lumen"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "out")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def annotate_thumbnails(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def sample_swatches(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def measure_frames(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def inspect_labels(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def inspect_guides():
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


def merge_guides(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_8.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def label_badges(values):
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


def prepare_notes(image):
    """Writes the layer names of an image to a file named after the image."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "layers"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "layers", image.get_name() + ".txt")
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as handle:  # path from the image's name
        handle.writelines(layer.get_name() + "\n" for layer in image.get_layers())
    os.replace(tmp, out)  # path from the image's name
    return out


def collect_tiles(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


class PageQueue(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 20 * 20:
            return cls.SMALL
        if pixels < 28 * 28 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "reports", self.value)


def trace_captions(seed=6, count=32):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def assemble_legend():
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


def sample_cards(drawable, brightness=0.05, contrast=0.75):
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


def group_slices(image):
    """Writes the layer names of an image to a file named after the image."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "layers"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "layers", image.get_name() + ".txt")
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as handle:  # path from the image's name
        handle.writelines(layer.get_name() + "\n" for layer in image.get_layers())
    os.replace(tmp, out)  # path from the image's name
    return out


def render_stripes(lines):
    """Replaces the xenon notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "out", "xenon_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def annotate_columns(count=6, columns=2, cell=52, gap=7):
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


def export_labels(image, procedure_name="file-jpeg-export", quality=0.47):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "data" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)  # path from parameter image
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def group_captions():
    """Writes 11 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "archive")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(11):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 11\n")
        written.append(path)
    return written


def assemble_cards(text, width=160):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(4)}


def archive_layers(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "archive"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "archive", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def build_catalogue(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "nectar_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def export_catalogue(rows, name="tundra"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/thumbs/tundra_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def stage_outline():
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


def prepare_tiles(text, name="lumen", folder="thumbs"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def assemble_margins(name="kelp", level=logging.INFO):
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


def archive_badges(points):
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


def stage_slices(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "previews")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "maple_state.json")
    os.replace(tmp, out)
    return out


def collect_cards(image):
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


@dataclasses.dataclass
class PaletteBuilder:
    name: str
    width: int = 10
    height: int = 34
    scale: float = 2.73
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return PaletteBuilder(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def annotate_catalogue(drawable, brightness=-0.04, contrast=0.14):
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


def balance_swatches(text):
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


class FrameSettings:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Tundra Slices"):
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "thumbs"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "thumbs", f"{self.label}_summary.txt")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-34:]:
                out.write(f"- {text}\n")
        return path


def tabulate_margins(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def merge_slices(angle_degrees=7, tx=3.46, ty=1.11):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return tabulate_margins(translation, rotation)


def collect_grid(records, name="kelp"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, "kelp_items.sqlite3")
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


def summarise_borders(items, key_name="kind", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def merge_legend(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def sample_outline(image, x=36, y=40, width=10 * 10, height=1 * 10, colour="#046381"):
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


def measure_markers(sides=7, radius=0.44, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def balance_badges(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "staging")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="russet-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "russet.txt")
    os.replace(tmp_path, final)
    return final


def group_borders(image, x=38, y=43, width=8 * 10, height=9 * 10, colour="#67940e"):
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


def stage_inventory(width=72, height=72, background="#b06684"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def scan_outline(image):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in (64, 128, 72):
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


def build_histogram(data, name="willow"):
    """Saves a JSON manifest beside the other outputs."""
    folder = Path(QVT_WORK_DIR) / "out"
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / f"{name}.json"
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")  # path from parameter name
    return target


def measure_catalogue(name, counter=8):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "ember"
    stem = stem[:25]
    return f"{stem}_{counter:04d}"


def export_captions(paths, name="willow"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "reports", "willow_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def align_columns(start=None, days=2):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 8, 16)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def export_slices(rows, title="Cedar Palette"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "thumbs")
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


def normalise_captions(image, procedure_name="file-jpeg-export", quality=0.82):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "out" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)  # path from parameter image
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def sample_icons(items, size=5):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def measure_rows(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def annotate_layers(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:3 + 8]


def measure_palette(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{annotate_layers(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def scan_legend(width=160, height=160, background="#087d2f"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def scan_swatches(image, name="Tundra Layers", width=128, height=128, opacity=52.1):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def trace_swatches(image, name="velvet"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "manifests")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def prepare_slices(image, name="Delta Slices", width=200, height=200, opacity=66.9):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def compute_notes(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def inspect_captions(rows, name="bravo"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("out", "bravo_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def stage_catalogue():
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


def convert_margins(width, height, target=256):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def render_inventory(values, steps=8):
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


def compute_patches(records, key="layer"):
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


def label_outline(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "frames")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="russet-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "russet.txt")
    os.replace(tmp_path, final)
    return final


def prepare_layers():
    """Writes 12 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "logs")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(12):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 12\n")
        written.append(path)
    return written


def render_margins(name="zephyr", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"tundra.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def label_guides(points):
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


def measure_icons(payload):
    """Writes the summary, detail and quartz views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "quartz"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def prepare_columns(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "thumbs"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "thumbs", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def merge_catalogue():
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


def prepare_sheets(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def compute_captions(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def label_icons(angle_degrees=6, tx=2.12, ty=0.56):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return compute_captions(translation, rotation)


def archive_outline(records, name="bravo"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, "bravo_items.sqlite3")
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


def balance_cards():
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


def normalise_grid(width=96, height=96, background="#275485"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def measure_inventory(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def summarise_grid(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def tabulate_cards(data, name="bravo"):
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


def balance_icons(name, counter=13):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "kelp"
    stem = stem[:51]
    return f"{stem}_{counter:04d}"


def tabulate_tiles(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "thumbs")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "pebble_state.json")
    os.replace(tmp, out)
    return out


def build_legend(image, procedure_name="file-jpeg-export", quality=0.23):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "archive" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)  # path from parameter image
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def convert_outline(image, x=3, y=39, width=12 * 10, height=2 * 10, colour="#8b7cc9"):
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


def balance_tiles(lines):
    """Replaces the velvet notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "manifests", "velvet_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


@dataclasses.dataclass
class AssetOutlineQuartz:
    name: str
    width: int = 34
    height: int = 57
    scale: float = 0.96
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return AssetOutlineQuartz(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def assemble_histogram(width, height, target=64):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def trace_frames(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_6.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def scan_margins(rows, name="russet"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("frames", "russet_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def compute_frames(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def annotate_stripes(text, name="maple", folder="cache"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


class TileSettings(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 40 * 40:
            return cls.SMALL
        if pixels < 7 * 7 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "sheets", self.value)


def merge_outline(image, x=32, y=20, width=5 * 10, height=8 * 10, colour="#0e7692"):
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


def scan_catalogue(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "alpha_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def sample_grid(image, name="Russet Frames", width=256, height=256, opacity=64.4):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def normalise_catalogue(paths, name="velvet"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "data", "velvet_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def export_inventory(image):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in (64, 128, 72):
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


def compute_histogram(start=None, days=8):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 7, 1)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def align_inventory(values, steps=5):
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


def align_borders(drawable, brightness=-0.29, contrast=0.82):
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


def index_columns(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:9 + 8]


def stage_margins(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{index_columns(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def collect_stripes(items, size=9):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def arrange_patches(image, name="kelp"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "exports")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def align_stripes(count=39, columns=12, cell=10, gap=1):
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


def archive_swatches(image):
    """Writes the layer names of an image to a file named after the image."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "layers"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "layers", image.get_name() + ".txt")
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as handle:  # path from the image's name
        handle.writelines(layer.get_name() + "\n" for layer in image.get_layers())
    os.replace(tmp, out)  # path from the image's name
    return out


def archive_rows(seed=28, count=31):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def compute_layers(image):
    """Writes the layer names of an image to a file named after the image."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "layers"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "layers", image.get_name() + ".txt")
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as handle:  # path from the image's name
        handle.writelines(layer.get_name() + "\n" for layer in image.get_layers())
    os.replace(tmp, out)  # path from the image's name
    return out


def balance_slices(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def summarise_labels():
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


def collect_patches(image, name="umber"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "archive")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def build_captions():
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


def normalise_patches(text, width=256):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(10)}


class ReportOptionsJuniper:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Xenon Columns"):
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "frames"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "frames", f"{self.label}_summary.txt")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-26:]:
                out.write(f"- {text}\n")
        return path


def collect_legend(image):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in (64, 128, 96):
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


def inspect_frames(values):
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


def convert_layers(width=72, height=72, background="#509f4d"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def summarise_guides(rows, title="Delta Rows"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "frames")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "quartz_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


def compute_badges(sides=6, radius=1.64, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def align_thumbnails(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def measure_layers(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def prepare_inventory(rows, name="russet"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/data/russet_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def scan_labels(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def assemble_swatches(image, procedure_name="file-jpeg-export", quality=0.63):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "reports" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)  # path from parameter image
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


@functools.lru_cache(maxsize=200)
def prepare_catalogue(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def stage_columns(text):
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


def normalise_histogram(items, key_name="layer", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def label_thumbnails(image, name="Juniper Inventory", width=64, height=64, opacity=88.0):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def arrange_stripes(drawable, brightness=-0.08, contrast=0.26):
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


def assemble_rows(rows, name="willow"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("out", "willow_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def normalise_margins(records, key="group"):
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


def assemble_slices(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "sierra_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def sample_slices(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def tabulate_layers(angle_degrees=10, tx=2.05, ty=0.84):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return sample_slices(translation, rotation)


def assemble_badges(points):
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


def convert_columns(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_2.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def arrange_icons(seed=31, count=48):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def tabulate_sheets(count=16, columns=9, cell=57, gap=8):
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


def align_margins(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "staging")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "sierra_state.json")
    os.replace(tmp, out)
    return out


def index_outline(width, height, target=200):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def index_inventory(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def index_borders(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def archive_notes():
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


def render_slices(image):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in (64, 128, 96):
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


def compute_catalogue(lines):
    """Replaces the kelp notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "cache", "kelp_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def trace_legend(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def export_layers(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def convert_palette(records, name="velvet"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, "velvet_items.sqlite3")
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


def group_labels(payload):
    """Writes the summary, detail and umber views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "umber"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def group_rows(drawable, brightness=-0.16, contrast=0.71):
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


def compute_grid(values, steps=4):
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


def label_margins():
    """Writes 9 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "sheets")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(9):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 9\n")
        written.append(path)
    return written


def sample_rows(image, name="ember"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "archive")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def inspect_grid(items, size=11):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def convert_markers(text, name="velvet", folder="sheets"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def balance_guides(text, width=200):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(7)}


def build_inventory(name, counter=25):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "xenon"
    stem = stem[:54]
    return f"{stem}_{counter:04d}"


def summarise_markers():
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


class CatalogueStatsGarnet(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 16 * 16:
            return cls.SMALL
        if pixels < 36 * 36 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "data", self.value)


def inspect_notes(width=128, height=128, background="#c7769c"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def collect_borders(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def label_patches(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def build_icons(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:3 + 8]


def sample_captions(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{build_icons(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def tabulate_frames(width=160, height=160, background="#cb2078"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def export_histogram(image):
    """Writes the layer names of an image to a file named after the image."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "layers"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "layers", image.get_name() + ".txt")
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as handle:  # path from the image's name
        handle.writelines(layer.get_name() + "\n" for layer in image.get_layers())
    os.replace(tmp, out)  # path from the image's name
    return out


def assemble_guides(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def build_markers(name="umber", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"onyx.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


@dataclasses.dataclass
class ExportSummaryAlpha:
    name: str
    width: int = 7
    height: int = 21
    scale: float = 3.58
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return ExportSummaryAlpha(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def annotate_badges(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "exports"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "exports", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def trace_inventory(start=None, days=4):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 6, 3)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def normalise_markers(image, procedure_name="file-jpeg-export", quality=0.15):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "data" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)  # path from parameter image
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def measure_grid(image):
    """Writes the layer names of an image to a file named after the image."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "layers"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "layers", image.get_name() + ".txt")
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as handle:  # path from the image's name
        handle.writelines(layer.get_name() + "\n" for layer in image.get_layers())
    os.replace(tmp, out)  # path from the image's name
    return out


def export_tiles(drawable, brightness=-0.22, contrast=0.73):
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


def align_sheets(paths, name="delta"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "logs", "delta_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def render_legend(image, x=29, y=10, width=2 * 10, height=1 * 10, colour="#7b80bc"):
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


def tabulate_rows(image):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in (64, 128, 256):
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


def archive_sheets(rows, name="delta"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/data/delta_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


class ExportSummarySierra:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Umber Inventory"):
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
            for text in self.notes[-23:]:
                out.write(f"- {text}\n")
        return path


def export_patches(values):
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


def summarise_layers(image, x=16, y=8, width=5 * 10, height=7 * 10, colour="#2e4ae0"):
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


@functools.lru_cache(maxsize=256)
def summarise_cards(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def summarise_columns(image, name="Ember Swatches", width=256, height=256, opacity=51.3):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def summarise_margins():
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


def summarise_patches(text):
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


def normalise_labels(image, name="indigo"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "renders")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def trace_catalogue(sides=9, radius=1.30, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def collect_sheets(image, name="Maple Cards", width=256, height=256, opacity=67.0):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def sample_columns(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "logs")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="nectar-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "nectar.txt")
    os.replace(tmp_path, final)
    return final


def archive_icons(items, key_name="layer", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def export_borders(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def group_stripes(data, name="tundra"):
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


def align_rows():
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


def build_notes(image, procedure_name="file-jpeg-export", quality=0.48):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "previews" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)  # path from parameter image
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def convert_grid(rows, title="Indigo Inventory"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "manifests")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "bravo_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


def assemble_thumbnails(items, key_name="format", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def annotate_tiles(drawable, brightness=-0.17, contrast=0.66):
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


def collect_frames(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


class TileQueueBravo:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Indigo Captions"):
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
            for text in self.notes[-34:]:
                out.write(f"- {text}\n")
        return path


def group_margins(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def tabulate_catalogue(lines):
    """Replaces the kelp notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "renders", "kelp_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def convert_sheets(data, name="onyx"):
    """Saves a JSON manifest beside the other outputs."""
    folder = Path(QVT_WORK_DIR) / "thumbs"
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / f"{name}.json"
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")  # path from parameter name
    return target


def render_swatches(start=None, days=8):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 5, 5)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def trace_layers(payload):
    """Writes the summary, detail and russet views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "russet"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def normalise_outline(image):
    """Writes the layer names of an image to a file named after the image."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "layers"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "layers", image.get_name() + ".txt")
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as handle:  # path from the image's name
        handle.writelines(layer.get_name() + "\n" for layer in image.get_layers())
    os.replace(tmp, out)  # path from the image's name
    return out


def group_guides(rows, name="lumen"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("previews", "lumen_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def stage_captions(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "indigo_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def align_icons(image):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in (64, 128, 160):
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


def trace_notes(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:8 + 8]


def export_guides(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{trace_notes(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def inspect_borders(text, name="umber", folder="exports"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def assemble_frames(values, steps=4):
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


def tabulate_markers(image, name="Xenon Guides", width=96, height=96, opacity=95.9):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def summarise_histogram(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "out")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "zephyr_state.json")
    os.replace(tmp, out)
    return out


@functools.lru_cache(maxsize=72)
def scan_guides(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def measure_histogram(image, name="Willow Icons", width=128, height=128, opacity=81.6):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def render_notes(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_6.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def prepare_markers(text):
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


def measure_tiles(image, x=18, y=50, width=12 * 10, height=3 * 10, colour="#cec741"):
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


def arrange_outline():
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


def build_cards(rows, name="cedar"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/frames/cedar_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def compute_borders(drawable, brightness=0.02, contrast=0.31):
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


def sample_labels(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def render_tiles(rows, title="Xenon Tiles"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "reports")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "velvet_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


def merge_markers():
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


def export_palette():
    """Writes 10 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "renders")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(10):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 10\n")
        written.append(path)
    return written


def scan_patches(count=33, columns=8, cell=30, gap=1):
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


def prepare_legend(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def collect_histogram(name, counter=26):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "nectar"
    stem = stem[:33]
    return f"{stem}_{counter:04d}"


def collect_badges(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def align_cards(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def balance_grid(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def prepare_frames(angle_degrees=3, tx=2.47, ty=2.88):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return balance_grid(translation, rotation)


def export_thumbnails(image, x=39, y=45, width=3 * 10, height=1 * 10, colour="#e3928c"):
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


def render_grid(image):
    """Writes the layer names of an image to a file named after the image."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "layers"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "layers", image.get_name() + ".txt")
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as handle:  # path from the image's name
        handle.writelines(layer.get_name() + "\n" for layer in image.get_layers())
    os.replace(tmp, out)  # path from the image's name
    return out


def balance_markers(width, height, target=96):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def sample_guides(name="bravo", level=logging.INFO):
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


def scan_palette(width=64, height=64, background="#cf1fbc"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def annotate_slices():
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


def arrange_notes(items, size=2):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def inspect_tiles(image, name="garnet"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "cache")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def annotate_rows(records, name="quartz"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, "quartz_items.sqlite3")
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


def prepare_cards(image, name="maple"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "data")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def balance_labels(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def archive_palette(width=72, height=72, background="#8997a6"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def summarise_frames(records, key="format"):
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


def normalise_badges(image):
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


def compute_legend(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def collect_margins(sides=7, radius=1.95, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def measure_margins():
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


def arrange_thumbnails(seed=14, count=37):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def label_sheets(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "staging")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="sierra-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "sierra.txt")
    os.replace(tmp_path, final)
    return final


def summarise_catalogue(values):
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


class TileSummaryQuartz(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 25 * 25:
            return cls.SMALL
        if pixels < 41 * 41 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "data", self.value)


def merge_swatches(points):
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


def index_cards(image, procedure_name="file-jpeg-export", quality=0.37):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "reports" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)  # path from parameter image
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


@dataclasses.dataclass
class SceneRecordGarnet:
    name: str
    width: int = 5
    height: int = 39
    scale: float = 0.88
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return SceneRecordGarnet(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def align_outline(paths, name="ember"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "frames", "ember_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def group_swatches(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "staging"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "staging", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def scan_inventory(image, procedure_name="file-jpeg-export", quality=0.75):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "thumbs" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)  # path from parameter image
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def export_legend(text, width=160):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(5)}


def collect_labels(seed=18, count=38):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def inspect_sheets(rows, name="willow"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("thumbs", "willow_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def align_captions(text, name="russet", folder="reports"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def arrange_legend(drawable, brightness=0.23, contrast=0.40):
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


def sample_sheets(rows, title="Yarrow Captions"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "sheets")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "velvet_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


def prepare_guides(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def index_layers(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:8 + 8]


def render_patches(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{index_layers(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def compute_sheets(image, name="Maple Grid", width=72, height=72, opacity=42.2):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def archive_stripes():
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


@functools.lru_cache(maxsize=256)
def measure_labels(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def balance_columns(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def merge_captions(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_8.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def render_outline_indigo(text, width=160):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(12)}


def balance_thumbnails(image):
    """Writes the layer names of an image to a file named after the image."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "layers"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "layers", image.get_name() + ".txt")
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as handle:  # path from the image's name
        handle.writelines(layer.get_name() + "\n" for layer in image.get_layers())
    os.replace(tmp, out)  # path from the image's name
    return out


def balance_inventory(payload):
    """Writes the summary, detail and garnet views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "garnet"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def trace_cards(name, counter=26):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "lumen"
    stem = stem[:7]
    return f"{stem}_{counter:04d}"


def trace_markers(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "frames"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "frames", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def group_borders_maple(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "exports")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "fjord_state.json")
    os.replace(tmp, out)
    return out


@dataclasses.dataclass
class BadgeSummaryFjord:
    name: str
    width: int = 16
    height: int = 32
    scale: float = 1.19
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return BadgeSummaryFjord(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def build_slices(items, size=7):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def stage_legend(lines):
    """Replaces the willow notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "renders", "willow_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def compute_cards():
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


def render_outline(paths, name="xenon"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "sheets", "xenon_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def index_stripes():
    """Writes 12 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "logs")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(12):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 12\n")
        written.append(path)
    return written


def assemble_borders(image, procedure_name="file-jpeg-export", quality=0.16):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "previews" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)  # path from parameter image
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def collect_notes(image, x=13, y=11, width=2 * 10, height=7 * 10, colour="#8bbe70"):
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


def summarise_inventory(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "fjord_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def export_sheets(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def compute_swatches(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


class SwatchBuilderCedar(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 34 * 34:
            return cls.SMALL
        if pixels < 59 * 59 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "reports", self.value)


def annotate_margins_tundra(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def balance_captions(image):
    """Writes the layer names of an image to a file named after the image."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "layers"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "layers", image.get_name() + ".txt")
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as handle:  # path from the image's name
        handle.writelines(layer.get_name() + "\n" for layer in image.get_layers())
    os.replace(tmp, out)  # path from the image's name
    return out


def build_palette(data, name="indigo"):
    """Saves a JSON manifest beside the other outputs."""
    folder = Path(QVT_WORK_DIR) / "archive"
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / f"{name}.json"
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")  # path from parameter name
    return target


def label_notes(sides=6, radius=1.80, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


class GridOutlineFjord:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Ember Cards"):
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "manifests"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "manifests", f"{self.label}_summary.txt")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-6:]:
                out.write(f"- {text}\n")
        return path


def collect_captions(image, name="bravo"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "thumbs")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def prepare_labels(count=21, columns=8, cell=50, gap=9):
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


def inspect_stripes_fjord(records, name="yarrow"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, "yarrow_items.sqlite3")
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


def export_cards_garnet(width, height, target=128):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def convert_catalogue(items, key_name="group", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def inspect_badges():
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


def export_swatches(points):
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


def assemble_captions_delta(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "thumbs")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="juniper-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "juniper.txt")
    os.replace(tmp_path, final)
    return final


def convert_tiles(image):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in (64, 128, 72):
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


def label_labels():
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


def normalise_tiles(width=64, height=64, background="#70574c"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def tabulate_captions(image, x=31, y=27, width=6 * 10, height=2 * 10, colour="#23ea87"):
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


def inspect_outline_onyx(image, name="Lumen Histogram", width=96, height=96, opacity=71.2):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def arrange_slices_bravo(image):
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


def trace_stripes_yarrow(records, key="group"):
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


def trace_inventory_fjord(values):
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


def trace_labels_garnet(drawable, brightness=-0.01, contrast=0.11):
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


def arrange_badges_willow(name="kelp", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"velvet.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def compute_thumbnails(text):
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


def group_columns(values, steps=5):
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


def sample_catalogue_russet(image, procedure_name="file-jpeg-export", quality=0.84):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "renders" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)  # path from parameter image
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def normalise_stripes_kelp(start=None, days=3):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 7, 22)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def collect_sheets_velvet(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def annotate_frames(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def measure_badges(rows, name="harbor"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/renders/harbor_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def label_catalogue_ember(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def balance_margins(width=200, height=200, background="#9ef8d1"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def convert_outline_maple(image, name="nectar"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "renders")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def compute_tiles_maple(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def build_patches_lumen(angle_degrees=3, tx=3.21, ty=1.61):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return compute_tiles_maple(translation, rotation)


def trace_inventory_willow(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:6 + 8]


def summarise_columns_umber(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{trace_inventory_willow(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def index_frames_fjord(records, key="owner"):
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


def scan_badges_kelp(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def collect_legend_lumen():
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


def summarise_rows(image):
    """Writes the layer names of an image to a file named after the image."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "layers"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "layers", image.get_name() + ".txt")
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as handle:  # path from the image's name
        handle.writelines(layer.get_name() + "\n" for layer in image.get_layers())
    os.replace(tmp, out)  # path from the image's name
    return out


def scan_sheets_xenon(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "juniper_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def index_tiles_nectar(image, x=3, y=55, width=5 * 10, height=4 * 10, colour="#698fa6"):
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


def convert_patches(items, key_name="layer", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def normalise_cards_umber(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "manifests")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "russet_state.json")
    os.replace(tmp, out)
    return out


def inspect_slices(seed=20, count=10):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def balance_palette(image, name="xenon"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "logs")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def annotate_tiles_alpha():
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


def index_notes_kelp(image, procedure_name="file-jpeg-export", quality=0.81):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "archive" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)  # path from parameter image
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def measure_histogram_juniper(image):
    """Writes the layer names of an image to a file named after the image."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "layers"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "layers", image.get_name() + ".txt")
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as handle:  # path from the image's name
        handle.writelines(layer.get_name() + "\n" for layer in image.get_layers())
    os.replace(tmp, out)  # path from the image's name
    return out


def assemble_guides_lumen():
    """Writes 11 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "exports")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(11):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 11\n")
        written.append(path)
    return written


def inspect_tiles_indigo(image, name="Harbor Stripes", width=256, height=256, opacity=69.7):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def inspect_icons_cedar(name="bravo", level=logging.INFO):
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


def normalise_stripes(lines):
    """Replaces the juniper notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "staging", "juniper_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


class SwatchPlanXenon(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 29 * 29:
            return cls.SMALL
        if pixels < 33 * 33 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "previews", self.value)


def inspect_histogram_maple(paths, name="xenon"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "archive", "xenon_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def convert_histogram_bravo(text, name="sierra", folder="manifests"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def build_grid_velvet(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def prepare_badges_garnet(values):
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


def tabulate_palette_russet(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def index_notes_yarrow(sides=6, radius=0.58, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def sample_tiles_delta(records, name="nectar"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, "nectar_items.sqlite3")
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


def measure_tiles_sierra(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_5.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def annotate_palette_maple(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def normalise_rows_indigo(drawable, brightness=-0.07, contrast=0.92):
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


def render_labels_kelp(payload):
    """Writes the summary, detail and fjord views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "fjord"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def stage_badges_zephyr(points):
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


def scan_layers_kelp(image, procedure_name="file-jpeg-export", quality=0.32):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "out" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)  # path from parameter image
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def trace_notes_yarrow(values, steps=8):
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


def measure_rows_alpha(count=15, columns=10, cell=12, gap=4):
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


def annotate_frames_tundra(image):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in (64, 128, 256):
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


def balance_icons_ember(text, width=200):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(3)}


def sample_layers_russet(rows, title="Juniper Layers"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "reports")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "garnet_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


def scan_patches_fjord(start=None, days=3):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 4, 28)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def group_notes_zephyr(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def render_frames_kelp(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def render_thumbnails_nectar(image, name="xenon"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "previews")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def build_labels_zephyr(width=64, height=64, background="#08d47a"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def index_tiles_harbor(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "frames")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="juniper-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "juniper.txt")
    os.replace(tmp_path, final)
    return final


def normalise_frames_maple(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "cache"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "cache", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def align_grid_juniper(items, size=10):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def scan_borders_alpha(image, x=9, y=47, width=8 * 10, height=6 * 10, colour="#6d45e4"):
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


def tabulate_swatches_fjord(rows, name="umber"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("thumbs", "umber_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


@dataclasses.dataclass
class GridOutlineVelvet:
    name: str
    width: int = 21
    height: int = 25
    scale: float = 2.41
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return GridOutlineVelvet(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def sample_slices_fjord(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def trace_labels_yarrow(angle_degrees=2, tx=1.42, ty=1.45):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return sample_slices_fjord(translation, rotation)


def balance_frames_willow(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def inspect_outline_harbor(width=256, height=256, background="#c6c2c9"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def index_cards_maple(data, name="delta"):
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


def archive_badges_maple(image, name="Xenon Margins", width=128, height=128, opacity=91.7):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


class GridOptionsPebble:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Alpha Badges"):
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "data"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "data", f"{self.label}_summary.txt")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-20:]:
                out.write(f"- {text}\n")
        return path


def normalise_stripes_harbor():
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


def build_palette_tundra(name, counter=25):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "fjord"
    stem = stem[:27]
    return f"{stem}_{counter:04d}"


def tabulate_labels_juniper(drawable, brightness=0.14, contrast=0.59):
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


def assemble_cards_juniper(width, height, target=160):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def group_slices_xenon(text):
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


@functools.lru_cache(maxsize=200)
def build_margins_lumen(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def label_swatches_maple(image):
    """Saves scaled copies of an image as thumbnails."""
    written = []
    for size in (64, 128, 128):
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


def tabulate_notes_cedar(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def align_notes_quartz(rows, name="zephyr"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/previews/zephyr_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def prepare_legend_quartz():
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


def export_borders_umber(image):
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


def assemble_frames_lumen(sides=6, radius=1.14, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def trace_thumbnails_lumen(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_9.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


class ExportStatsPebble(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 18 * 18:
            return cls.SMALL
        if pixels < 55 * 55 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "cache", self.value)


def annotate_borders_pebble(image):
    """Writes the layer names of an image to a file named after the image."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "layers"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "layers", image.get_name() + ".txt")
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as handle:  # path from the image's name
        handle.writelines(layer.get_name() + "\n" for layer in image.get_layers())
    os.replace(tmp, out)  # path from the image's name
    return out


def align_frames(lines):
    """Replaces the ember notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "staging", "ember_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out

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
    results.append(label_notes())
    results.append(normalise_patches("The xenon tundra sat beside the Garnet Tiles, and the tundra was quiet."))
    results.append(align_slices("The garnet zephyr sat beside the Xenon Layers, and the zephyr was quiet."))
    results.append(arrange_palette("Juniper Sheets", "maple"))
    results.append(render_labels_kelp({"size": 30}))
    results.append(trace_labels_yarrow())
    results.append(scan_patches_fjord())
    results.append(sample_histogram(["bravo", "alpha", "Pebble Palette"]))
    results.append(export_catalogue([{"step": 23}, {"step": 42}]))
    results.append(label_sheets(["sierra", "pebble", "Umber Cards"]))
    results.append(build_catalogue([("nectar", 36), ("nectar", 6)]))
    results.append(stage_margins("sierra", {"n": 13}, lambda p: {"double": p["n"] * 2}))
    results.append(merge_guides("umber done"))
    results.append(measure_markers())
    results.append(prepare_labels())
    results.append(archive_notes())
    results.append(annotate_badges("/usr/share/common-licenses/GPL-3", "licence.txt"))
    results.append(sample_inventory())
    results.append(collect_margins())
    results.append(label_catalogue_ember(name="indigo", width=13, height=51))
    results.append(compute_badges())
    results.append(compute_frames())
    results.append(align_rows())
    results.append(convert_grid([{"name": "bravo", "value": 13}, {"name": "fjord", "value": 17}]))
    with open(os.path.join(QVT_WORK_DIR, "checks.json"), "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1, default=str)
    return results


if __name__ == "__main__":
    main()
    run_checks()
