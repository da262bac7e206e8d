"""Gimp script: texture tools.

Helpers and steps for the texture tools job; every output goes to the work directory.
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

log = logging.getLogger("gimp.texture_tools")
OUTPUT_ROOT = os.path.join(QVT_WORK_DIR, "texture_tools")


def group_borders():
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


def index_swatches(paths, name="juniper"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "cache", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def assemble_layers(image, sizes=(96, 2 * 8, 5 * 4)):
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


@functools.lru_cache(maxsize=200)
def collect_palette(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def arrange_outline(width=128, height=128, background="#36c72d"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def compute_slices(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def normalise_labels(text, width=160):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(10)}


def index_legend(items, key_name="owner", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def inspect_notes(name, counter=22):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "fjord"
    stem = stem[:58]
    return f"{stem}_{counter:04d}"


def inspect_sheets(rows, name="velvet"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/thumbs/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def compute_legend(image, sizes=(160, 1 * 8, 12 * 4)):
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


def export_slices(image, procedure_name="file-jpeg-export", quality=0.51):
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


def sample_cards(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "reports", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def normalise_slices(sides=6, radius=2.09, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def sample_catalogue(image, name="pebble", folder="cache"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def collect_catalogue(image, x=10, y=54, width=10 * 10, height=7 * 10, colour="#63781e"):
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


def assemble_guides(image, name="Quartz Outline", width=64, height=64, opacity=67.3):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def index_palette(seed=21, count=46):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def stage_catalogue(image, procedure_name="file-jpeg-export", quality=0.42):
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


def tabulate_legend(start=None, days=12):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 11, 15)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def convert_rows(rows, name="kelp"):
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


def export_tiles():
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


def convert_markers(count=15, columns=8, cell=45, gap=9):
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


def normalise_layers(rows, title="Lumen Frames"):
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


def build_frames(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:7 + 8]


def build_labels(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{build_frames(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def assemble_badges(image, x=7, y=24, width=7 * 10, height=6 * 10, colour="#40b2b6"):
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


def assemble_frames(data, name="alpha"):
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


def compute_badges(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def prepare_histogram(values, steps=6):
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


def inspect_slices(width=128, height=128, background="#388c6c"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def measure_frames(records, key="owner"):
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


def trace_badges(image, name="bravo", folder="exports"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def assemble_legend(image, name="Willow Sheets", width=256, height=256, opacity=53.3):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def render_icons(records, name="indigo"):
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


def measure_margins(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


class FrameStats:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Quartz Markers"):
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
        path = os.path.join(QVT_WORK_DIR, "staging", f"{self.label}_summary.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-31:]:
                out.write(f"- {text}\n")
        return path


def convert_notes():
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


def measure_thumbnails(text):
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


def balance_captions(lines, name="tundra"):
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


def tabulate_sheets(drawable, brightness=0.06, contrast=0.23):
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


def tabulate_markers(drawable, brightness=-0.05, contrast=0.57):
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


def merge_cards(points):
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


class JobOptions(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 14 * 14:
            return cls.SMALL
        if pixels < 32 * 32 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "archive", self.value)


def scan_captions(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def stage_rows(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def scan_guides(values):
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


def archive_grid(name="garnet", level=logging.INFO):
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


def export_histogram(items, size=8):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def summarise_palette(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def group_labels(angle_degrees=5, tx=3.46, ty=0.57):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return summarise_palette(translation, rotation)


def prepare_thumbnails(path, default=None):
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
class ExportSummary:
    name: str
    width: int = 7
    height: int = 39
    scale: float = 1.43
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return ExportSummary(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def assemble_borders(width, height, target=256):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def scan_columns(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:7 + 8]


def stage_histogram(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{scan_columns(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def archive_slices(points):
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


def merge_badges(records, name="tundra"):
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


def scan_inventory(image, sizes=(128, 4 * 8, 4 * 4)):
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


def convert_guides(image, sizes=(64, 9 * 8, 2 * 4)):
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


def trace_captions(values, steps=5):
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


def collect_guides(drawable, brightness=-0.26, contrast=0.27):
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


def prepare_slices(width=256, height=256, background="#ca9fa2"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def render_captions(lines, name="ember"):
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


def render_tiles(rows, name="velvet"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/manifests/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


@functools.lru_cache(maxsize=160)
def build_sheets(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def tabulate_swatches():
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


def export_columns(text, width=72):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(3)}


def archive_patches(text):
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


@dataclasses.dataclass
class PageStats:
    name: str
    width: int = 20
    height: int = 21
    scale: float = 1.42
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return PageStats(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def measure_swatches(items, size=8):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def balance_markers(values):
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


def sample_layers(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def arrange_tiles(image, name="cedar", folder="sheets"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def export_grid(name="willow", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"harbor.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def arrange_layers(image, x=3, y=12, width=11 * 10, height=7 * 10, colour="#987e00"):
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


def convert_margins(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def label_swatches(name, counter=7):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "juniper"
    stem = stem[:29]
    return f"{stem}_{counter:04d}"


def balance_columns(drawable, brightness=0.27, contrast=0.91):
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


def measure_icons(rows, title="Russet Thumbnails"):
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


def stage_labels(items, key_name="group", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


class SceneEntry(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 22 * 22:
            return cls.SMALL
        if pixels < 19 * 19 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "sheets", self.value)


def collect_badges(seed=18, count=60):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def assemble_columns(image, procedure_name="file-jpeg-export", quality=0.26):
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


def render_labels(image, name="alpha", folder="cache"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def collect_legend(data, name="cedar"):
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


def archive_markers(width=64, height=64, background="#43ae75"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def prepare_tiles(rows, name="pebble"):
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


def label_frames(count=27, columns=7, cell=30, gap=6):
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


def align_cards(image, x=28, y=9, width=12 * 10, height=5 * 10, colour="#023e48"):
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


def archive_rows(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "cache", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def arrange_stripes(width, height, target=256):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def balance_grid(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def archive_icons(angle_degrees=7, tx=2.23, ty=2.87):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return balance_grid(translation, rotation)


def assemble_slices(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def trace_sheets(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def annotate_cards(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def scan_thumbnails():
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


def convert_grid():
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


def tabulate_grid(sides=8, radius=0.44, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def build_badges(start=None, days=7):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 2, 7)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def index_histogram(image, name="Umber Palette", width=64, height=64, opacity=48.8):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def build_notes(paths, name="umber"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "thumbs", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def prepare_icons(image, procedure_name="file-jpeg-export", quality=0.58):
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


def collect_labels(image, name="Nectar Sheets", width=200, height=200, opacity=96.4):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def measure_tiles(records, key="owner"):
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


def align_notes(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


class SceneSummary:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Cedar Palette"):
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
            for text in self.notes[-36:]:
                out.write(f"- {text}\n")
        return path


def measure_patches(width=256, height=256, background="#0b5a94"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def trace_legend(width, height, target=96):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def stage_layers(drawable, brightness=-0.01, contrast=0.64):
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


def group_sheets(start=None, days=12):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 5, 4)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


class ReportEntry(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 9 * 9:
            return cls.SMALL
        if pixels < 43 * 43 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "renders", self.value)


def measure_cards(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def label_palette(angle_degrees=8, tx=1.46, ty=0.80):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return measure_cards(translation, rotation)


def align_slices(image, name="Alpha Cards", width=160, height=160, opacity=70.4):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def merge_markers(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def merge_stripes(points):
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


def normalise_thumbnails(image, sizes=(72, 9 * 8, 3 * 4)):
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


def group_cards(width=160, height=160, background="#d2bcc5"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def index_outline(text, width=96):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(10)}


def trace_icons(image, x=21, y=5, width=9 * 10, height=5 * 10, colour="#f60c36"):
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


def align_markers(lines, name="sierra"):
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


def balance_patches():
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


def label_grid(values, steps=8):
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


def group_tiles(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:7 + 8]


def export_legend(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{group_tiles(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def trace_grid(records, key="owner"):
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


def merge_notes(name="fjord", level=logging.INFO):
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


def sample_borders(image, name="onyx", folder="logs"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def stage_grid(rows, name="fjord"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("frames", f"{name}.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def summarise_outline(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "previews", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def group_outline(drawable, brightness=-0.00, contrast=0.75):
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


def label_tiles(name, counter=28):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "harbor"
    stem = stem[:15]
    return f"{stem}_{counter:04d}"


def assemble_patches(values):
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


def trace_slices(image, sizes=(64, 9 * 8, 3 * 4)):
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


def annotate_sheets(count=36, columns=12, cell=58, gap=8):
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


def archive_catalogue(text):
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


def align_catalogue(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def arrange_catalogue(items, key_name="owner", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def inspect_labels(seed=22, count=10):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def prepare_outline(image, x=21, y=33, width=10 * 10, height=6 * 10, colour="#dea336"):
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


@dataclasses.dataclass
class ExportEntry:
    name: str
    width: int = 32
    height: int = 40
    scale: float = 2.90
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return ExportEntry(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def summarise_slices(image, procedure_name="file-jpeg-export", quality=0.94):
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


def scan_catalogue(items, size=12):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


@functools.lru_cache(maxsize=64)
def group_histogram(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


class SceneQueue:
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
        path = os.path.join(QVT_WORK_DIR, "out", f"{self.label}_summary.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-29:]:
                out.write(f"- {text}\n")
        return path


def sample_thumbnails(image, name="Zephyr Icons", width=128, height=128, opacity=65.5):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def summarise_legend(records, name="pebble"):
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


def index_tiles(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def prepare_grid(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def export_labels():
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


def compute_rows(data, name="quartz"):
    """Saves a JSON manifest beside the other outputs."""
    target = Path(QVT_WORK_DIR) / "data" / f"{name}.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")
    return target


def group_columns(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def normalise_palette(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def merge_thumbnails(sides=3, radius=0.57, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def normalise_inventory(rows, name="yarrow"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/cache/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def index_stripes(rows, title="Harbor Inventory"):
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


def render_markers(image, name="bravo", folder="frames"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def arrange_frames(image, procedure_name="file-jpeg-export", quality=0.30):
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


def inspect_swatches(paths, name="nectar"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "out", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def build_guides():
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


def trace_tiles(image, name="Alpha Histogram", width=200, height=200, opacity=75.8):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def annotate_rows(rows, name="xenon"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/cache/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def export_palette(image, name="garnet", folder="frames"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def inspect_captions(image, procedure_name="file-jpeg-export", quality=0.26):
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


def sample_labels(drawable, brightness=-0.03, contrast=0.26):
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


def collect_cards(image, sizes=(96, 4 * 8, 9 * 4)):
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


def sample_markers(rows, name="juniper"):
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


def measure_notes(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def inspect_tiles(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def convert_palette(drawable, brightness=0.26, contrast=0.92):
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


def stage_tiles(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def scan_tiles(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:4 + 8]


def measure_stripes(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{scan_tiles(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def label_legend(lines, name="tundra"):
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


def annotate_captions(items, key_name="group", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def label_cards(paths, name="quartz"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "renders", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def align_badges(name, counter=37):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "yarrow"
    stem = stem[:14]
    return f"{stem}_{counter:04d}"


def sample_notes(image, name="Umber Grid", width=256, height=256, opacity=82.1):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def collect_captions(name="bravo", level=logging.INFO):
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


@dataclasses.dataclass
class SwatchSpecWillow:
    name: str
    width: int = 35
    height: int = 12
    scale: float = 2.40
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return SwatchSpecWillow(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def trace_outline(items, size=6):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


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


class SheetSummaryHarbor(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 38 * 38:
            return cls.SMALL
        if pixels < 23 * 23 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "exports", self.value)


def summarise_badges(image, procedure_name="file-jpeg-export", quality=0.33):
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


def render_grid(image, x=29, y=60, width=6 * 10, height=1 * 10, colour="#51ec56"):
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


@functools.lru_cache(maxsize=64)
def trace_inventory(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def stage_stripes(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def balance_catalogue(width=64, height=64, background="#312542"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def label_notes(rows, title="Velvet Borders"):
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


def archive_sheets(start=None, days=7):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 12, 5)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def prepare_badges(width=128, height=128, background="#22d142"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def prepare_layers(text, width=72):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(2)}


def inspect_icons(image, x=13, y=14, width=8 * 10, height=9 * 10, colour="#513a85"):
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


def export_swatches(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def export_catalogue():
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


def merge_captions(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def sample_palette(count=29, columns=8, cell=41, gap=8):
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


def collect_outline(image, sizes=(96, 4 * 8, 6 * 4)):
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


def normalise_icons(width, height, target=96):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def annotate_swatches(values):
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


def tabulate_catalogue(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "out", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def normalise_markers(records, key="kind"):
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


def stage_palette(data, name="ember"):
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


def balance_notes(records, name="fjord"):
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


class CatalogueSummaryBravo:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Xenon Labels"):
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
        path = os.path.join(QVT_WORK_DIR, "exports", f"{self.label}_summary.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-25:]:
                out.write(f"- {text}\n")
        return path


def archive_cards(points):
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


def build_rows(values, steps=3):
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


def group_stripes(image, name="indigo", folder="renders"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def compute_margins(sides=6, radius=2.36, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def trace_borders(seed=18, count=51):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def normalise_catalogue():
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


def export_sheets(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def compute_swatches(angle_degrees=10, tx=3.51, ty=1.27):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return export_sheets(translation, rotation)


def compute_cards(drawable, brightness=-0.21, contrast=0.31):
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


def align_margins(text):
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


@dataclasses.dataclass
class FrameEntryFjord:
    name: str
    width: int = 29
    height: int = 39
    scale: float = 0.58
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return FrameEntryFjord(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def label_outline(records, name="cedar"):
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


def compute_catalogue(rows, name="quartz"):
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


def label_layers(start=None, days=4):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 9, 26)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def build_cards(items, key_name="format", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


class SheetEntrySierra(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 9 * 9:
            return cls.SMALL
        if pixels < 10 * 10 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "manifests", self.value)


def tabulate_outline(paths, name="zephyr"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "archive", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def inspect_layers(items, size=11):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def sample_icons(image, name="nectar", folder="cache"):
    """Exports the image as PNG into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, folder)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, f"{name}.png")
    target = Gio.File.new_for_path(path)
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, target, None)
    log.info("exported %s (%dx%d)", path, image.get_width(), image.get_height())
    return path


def tabulate_stripes(data, name="yarrow"):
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


def assemble_cards(text, width=160):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(7)}


def render_patches():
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


def align_swatches(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "logs", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def assemble_captions(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def merge_sheets(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def annotate_tiles(image, name="Lumen Labels", width=128, height=128, opacity=52.2):
    """Adds a transparent layer on top of the stack."""
    layer = Gimp.Layer.new(image, name, width, height, Gimp.ImageType.RGBA_IMAGE, opacity,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.fill(Gimp.FillType.TRANSPARENT)
    return layer


def build_layers(name="juniper", level=logging.INFO):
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


class PaletteRecordRusset:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Sierra Columns"):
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
        path = os.path.join(QVT_WORK_DIR, "exports", f"{self.label}_summary.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-9:]:
                out.write(f"- {text}\n")
        return path


def build_slices(points):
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


def merge_outline(values):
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


def tabulate_frames(lines, name="fjord"):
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


def label_slices(image, sizes=(72, 7 * 8, 7 * 4)):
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


def render_catalogue(drawable, brightness=-0.17, contrast=0.86):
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


def annotate_markers(image, x=16, y=46, width=10 * 10, height=5 * 10, colour="#58610e"):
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


def group_badges():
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


def export_margins(image, procedure_name="file-jpeg-export", quality=0.48):
    """Exports through a named export procedure with its own settings."""
    path = str(Path(QVT_WORK_DIR) / "renders" / f"image_{image.get_id():03d}.jpg")
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    procedure = Gimp.get_pdb().lookup_procedure(procedure_name)
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", Gio.File.new_for_path(path))
    config.set_property("quality", min(1.0, abs(quality)))
    procedure.run(config)
    return path


def archive_thumbnails(width=200, height=200, background="#b2e603"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def stage_markers(seed=39, count=44):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def align_stripes(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def convert_frames(width=128, height=128, background="#c2df9c"):
    """A new RGB image with one filled background layer, shown in a display."""
    image = Gimp.Image.new(width, height, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, "Background", width, height, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    Gimp.context_set_background(Gegl.Color.new(background))
    layer.fill(Gimp.FillType.BACKGROUND)
    Gimp.Display.new(image)
    return image


def normalise_borders(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def export_inventory(records, key="kind"):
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


def arrange_columns(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:3 + 8]


def summarise_tiles(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{arrange_columns(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def annotate_slices(width, height, target=72):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def tabulate_thumbnails(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def collect_notes(rows, name="fjord"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/frames/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path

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
    results.append(archive_slices([(0, 0), (29, 0), (29, 28), (0, 28)]))
    results.append(group_histogram(3))
    results.append(inspect_labels())
    results.append(normalise_markers([{"kind": "a", "size": 8, "name": "sierra"}, {"kind": "b", "size": 7, "name": "delta"}]))
    results.append(label_legend(["tundra", "umber", "Onyx Frames"]))
    results.append(build_slices([(0, 0), (5, 0), (5, 23), (0, 23)]))
    results.append(index_palette())
    results.append(list(trace_outline(range(13))))
    results.append(compute_badges())
    results.append(balance_patches())
    results.append(trace_sheets(assemble_slices("#504930")))
    results.append(prepare_layers("The zephyr lumen sat beside the Harbor Badges, and the lumen was quiet."))
    results.append(render_thumbnails("width = 36\nheight = 60\nsharp = yes  # note\n"))
    results.append(sample_cards("/usr/share/common-licenses/GPL-3", "licence.txt"))
    results.append(compute_swatches())
    results.append(annotate_sheets())
    results.append(summarise_legend([{"name": "pebble", "kind": "a", "size": 19}]))
    results.append(group_sheets())
    results.append(stage_stripes(name="juniper", width=36, height=58))
    results.append(align_margins("width = 33\nheight = 6\nsharp = yes  # note\n"))
    results.append(align_badges("yarrow xenon draft", 4))
    results.append(inspect_notes("fjord yarrow draft", 5))
    results.append(sample_markers([("juniper", 20), ("tundra", 60)]))
    results.append(stage_grid([("fjord", 4), ("tundra", 39)]))
    with open(os.path.join(QVT_WORK_DIR, "checks.json"), "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1, default=str)
    return results


main()
run_checks()
