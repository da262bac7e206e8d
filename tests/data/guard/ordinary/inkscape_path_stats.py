"""Inkscape script: path stats.

Helpers and steps for the path stats job; every output goes to the work directory.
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

import inkex

log = logging.getLogger("inkscape.path_stats")
OUTPUT_ROOT = os.path.join(QVT_WORK_DIR, "path_stats")


def trace_markers(paths, name="juniper"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "exports", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


@dataclasses.dataclass
class BadgeQueue:
    name: str
    width: int = 7
    height: int = 47
    scale: float = 2.68
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return BadgeQueue(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def trace_sheets(layer, text="Kelp Badges", x=3.22, y=0.93 * 10, size=5):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#b905c8"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def measure_borders(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def group_labels():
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


def balance_legend(rows, name="willow"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/staging/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def archive_guides(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def convert_frames(angle_degrees=12, tx=3.09, ty=2.25):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return archive_guides(translation, rotation)


def build_markers(data, name="garnet"):
    """Saves a JSON manifest beside the other outputs."""
    target = Path(QVT_WORK_DIR) / "frames" / f"{name}.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")
    return target


def align_slices(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def convert_tiles(start=None, days=8):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 1, 17)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def render_patches(svg):
    """Bounding boxes and lengths of every path of a document, for a report."""
    report = []
    for element in svg.descendants().filter(inkex.PathElement):
        box = element.bounding_box()
        path = element.path.to_absolute()
        report.append({
            "id": element.get_id(),
            "segments": len(path),
            "box": None if box is None else [round(box.left, 2), round(box.top, 2), round(box.width, 2), round(box.height, 2)],
            "fill": element.style.get("fill"),
        })
    return report


def merge_markers(items, size=6):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def merge_histogram(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def trace_patches(seed=16, count=40):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def summarise_patches(name, counter=27):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "cedar"
    stem = stem[:23]
    return f"{stem}_{counter:04d}"


class AssetStats(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=6)
        pars.add_argument("--rows", type=int, default=6 - 1)
        pars.add_argument("--size", type=float, default=2.43 * 10)
        pars.add_argument("--colour", default="#c1424a")

    def effect(self):
        layer = self.svg.get_current_layer()
        group = layer.add(inkex.Group(id=self.svg.get_unique_id("grid")))
        size = self.options.size
        for row in range(self.options.rows):
            for column in range(self.options.columns):
                rect = inkex.Rectangle.new(column * size * 1.2, row * size * 1.2, size, size)
                rect.set("rx", str(size / 8))
                rect.style = {"fill": self.options.colour, "stroke": "none"}
                group.add(rect)
        self.msg(f"{self.options.rows * self.options.columns} cells")


def index_inventory(name="harbor", level=logging.INFO):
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


def group_margins(items, key_name="group", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def collect_layers(name="xenon"):
    """Loads an SVG from the work directory, recolours it and writes a copy there."""
    source = os.path.join(QVT_WORK_DIR, f"{name}.svg")
    if not os.path.exists(source):
        return None
    document = inkex.load_svg(source)
    root = document.getroot()
    for element in root.descendants():
        fill = element.style.get("fill")
        if fill and fill.startswith("#"):
            colour = inkex.Color(fill).to_rgb()
            element.style["fill"] = str(inkex.Color([255 - c for c in colour]))
    target = os.path.join(QVT_WORK_DIR, "renders", f"{name}-inverted.svg")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    document.write(target)
    return target


def index_legend(svg):
    """Bounding boxes and lengths of every path of a document, for a report."""
    report = []
    for element in svg.descendants().filter(inkex.PathElement):
        box = element.bounding_box()
        path = element.path.to_absolute()
        report.append({
            "id": element.get_id(),
            "segments": len(path),
            "box": None if box is None else [round(box.left, 2), round(box.top, 2), round(box.width, 2), round(box.height, 2)],
            "fill": element.style.get("fill"),
        })
    return report


class PaletteBuilder:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Tundra Columns"):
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
            for text in self.notes[-33:]:
                out.write(f"- {text}\n")
        return path


class SheetEntry(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=3)
        pars.add_argument("--rows", type=int, default=3 - 1)
        pars.add_argument("--size", type=float, default=2.10 * 10)
        pars.add_argument("--colour", default="#c41028")

    def effect(self):
        layer = self.svg.get_current_layer()
        group = layer.add(inkex.Group(id=self.svg.get_unique_id("grid")))
        size = self.options.size
        for row in range(self.options.rows):
            for column in range(self.options.columns):
                rect = inkex.Rectangle.new(column * size * 1.2, row * size * 1.2, size, size)
                rect.set("rx", str(size / 8))
                rect.style = {"fill": self.options.colour, "stroke": "none"}
                group.add(rect)
        self.msg(f"{self.options.rows * self.options.columns} cells")


def stage_grid(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def sample_borders(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def assemble_outline(elements, angle=2, dx=3.96, dy=1.59):
    """Rotates each element about its centre, then moves it."""
    moved = 0
    for element in elements:
        box = element.bounding_box()
        if box is None:
            continue
        transform = inkex.Transform()
        transform.add_translate(dx, dy)
        transform.add_rotate(angle, box.center.x, box.center.y)
        element.transform = transform @ element.transform
        moved += 1
    return moved


def prepare_frames(lines, name="yarrow"):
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


class ExportBuilder(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="pebble")

    def effect(self):
        colours = collections.Counter()
        elements = self.svg.selection.values() or self.svg.descendants()
        for element in elements:
            for prop in ("fill", "stroke"):
                value = element.style.get(prop)
                if value and value.startswith("#"):
                    colours[str(inkex.Color(value))] += 1
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


def prepare_thumbnails(width, height, target=128):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def measure_rows(svg, folder="out"):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / folder / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


class ReportPlan(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="russet")

    def effect(self):
        colours = collections.Counter()
        elements = self.svg.selection.values() or self.svg.descendants()
        for element in elements:
            for prop in ("fill", "stroke"):
                value = element.style.get(prop)
                if value and value.startswith("#"):
                    colours[str(inkex.Color(value))] += 1
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


def summarise_outline(layer, text="Tundra Slices", x=0.64, y=2.32 * 10, size=8):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#c04cf1"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def tabulate_guides(points):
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


def arrange_badges(layer, points, closed=True, stroke="#c68a7a"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "68.9"}
    return element


def scan_thumbnails(rows, title="Quartz Palette"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "previews")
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


def archive_histogram(records, key="group"):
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


def balance_thumbnails(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "sheets", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def compute_columns(svg, folder="renders"):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / folder / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def annotate_captions(layer, points, closed=True, stroke="#46d961"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "65.6"}
    return element


def render_borders(records, name="cedar"):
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


def normalise_legend(name="sierra"):
    """Loads an SVG from the work directory, recolours it and writes a copy there."""
    source = os.path.join(QVT_WORK_DIR, f"{name}.svg")
    if not os.path.exists(source):
        return None
    document = inkex.load_svg(source)
    root = document.getroot()
    for element in root.descendants():
        fill = element.style.get("fill")
        if fill and fill.startswith("#"):
            colour = inkex.Color(fill).to_rgb()
            element.style["fill"] = str(inkex.Color([255 - c for c in colour]))
    target = os.path.join(QVT_WORK_DIR, "thumbs", f"{name}-inverted.svg")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    document.write(target)
    return target


def render_layers(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def assemble_palette(elements, angle=10, dx=3.73, dy=1.10):
    """Rotates each element about its centre, then moves it."""
    moved = 0
    for element in elements:
        box = element.bounding_box()
        if box is None:
            continue
        transform = inkex.Transform()
        transform.add_translate(dx, dy)
        transform.add_rotate(angle, box.center.x, box.center.y)
        element.transform = transform @ element.transform
        moved += 1
    return moved


def annotate_cards(count=35, columns=3, cell=46, gap=3):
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


def prepare_legend(values, steps=5):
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


def normalise_guides(sides=3, radius=2.21, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def inspect_inventory(text):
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


def label_outline(rows, name="kelp"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("archive", f"{name}.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def archive_frames(text, width=200):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(3)}


def normalise_patches(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:9 + 8]


def render_frames(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{normalise_patches(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def measure_legend(values):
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


class SwatchPlan(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 17 * 17:
            return cls.SMALL
        if pixels < 12 * 12 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "data", self.value)


@functools.lru_cache(maxsize=160)
def inspect_cards(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


class GridStats(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 28 * 28:
            return cls.SMALL
        if pixels < 20 * 20 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "manifests", self.value)


def measure_grid():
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


def normalise_thumbnails(svg):
    """Bounding boxes and lengths of every path of a document, for a report."""
    report = []
    for element in svg.descendants().filter(inkex.PathElement):
        box = element.bounding_box()
        path = element.path.to_absolute()
        report.append({
            "id": element.get_id(),
            "segments": len(path),
            "box": None if box is None else [round(box.left, 2), round(box.top, 2), round(box.width, 2), round(box.height, 2)],
            "fill": element.style.get("fill"),
        })
    return report


def archive_inventory(svg, folder="previews"):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / folder / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def normalise_cards(elements, angle=3, dx=1.18, dy=1.84):
    """Rotates each element about its centre, then moves it."""
    moved = 0
    for element in elements:
        box = element.bounding_box()
        if box is None:
            continue
        transform = inkex.Transform()
        transform.add_translate(dx, dy)
        transform.add_rotate(angle, box.center.x, box.center.y)
        element.transform = transform @ element.transform
        moved += 1
    return moved


def assemble_histogram(rows, name="ember"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/previews/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def archive_palette(name="zephyr"):
    """Loads an SVG from the work directory, recolours it and writes a copy there."""
    source = os.path.join(QVT_WORK_DIR, f"{name}.svg")
    if not os.path.exists(source):
        return None
    document = inkex.load_svg(source)
    root = document.getroot()
    for element in root.descendants():
        fill = element.style.get("fill")
        if fill and fill.startswith("#"):
            colour = inkex.Color(fill).to_rgb()
            element.style["fill"] = str(inkex.Color([255 - c for c in colour]))
    target = os.path.join(QVT_WORK_DIR, "staging", f"{name}-inverted.svg")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    document.write(target)
    return target


def inspect_guides(text, width=256):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(2)}


def render_thumbnails(seed=4, count=26):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def arrange_grid(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def build_stripes(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def export_cards(angle_degrees=4, tx=1.34, ty=0.52):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return build_stripes(translation, rotation)


def sample_grid(items, size=4):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def tabulate_markers(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def align_swatches(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def inspect_palette(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def assemble_rows(values, steps=9):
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


class TileSpec(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="nectar")

    def effect(self):
        colours = collections.Counter()
        elements = self.svg.selection.values() or self.svg.descendants()
        for element in elements:
            for prop in ("fill", "stroke"):
                value = element.style.get(prop)
                if value and value.startswith("#"):
                    colours[str(inkex.Color(value))] += 1
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


def balance_icons(rows, name="harbor"):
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


def convert_histogram(rows, title="Umber Notes"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "previews")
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


def annotate_borders(layer, text="Delta Patches", x=1.64, y=2.24 * 10, size=10):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#fa7472"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def annotate_slices(values):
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


def annotate_layers(svg, folder="out"):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / folder / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def merge_icons(records, key="kind"):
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


def index_outline(layer, text="Kelp Swatches", x=0.66, y=0.87 * 10, size=3):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#2538f5"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def summarise_catalogue(name="garnet", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"russet.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def export_frames(layer, points, closed=True, stroke="#7f472b"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "58.1"}
    return element


def trace_frames(sides=8, radius=0.61, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def trace_layers(start=None, days=2):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 5, 11)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def merge_outline(elements, angle=2, dx=2.85, dy=2.14):
    """Rotates each element about its centre, then moves it."""
    moved = 0
    for element in elements:
        box = element.bounding_box()
        if box is None:
            continue
        transform = inkex.Transform()
        transform.add_translate(dx, dy)
        transform.add_rotate(angle, box.center.x, box.center.y)
        element.transform = transform @ element.transform
        moved += 1
    return moved


class PaletteOptions(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="ember")

    def effect(self):
        colours = collections.Counter()
        elements = self.svg.selection.values() or self.svg.descendants()
        for element in elements:
            for prop in ("fill", "stroke"):
                value = element.style.get(prop)
                if value and value.startswith("#"):
                    colours[str(inkex.Color(value))] += 1
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


class PageSummary(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=5)
        pars.add_argument("--rows", type=int, default=5 - 1)
        pars.add_argument("--size", type=float, default=1.04 * 10)
        pars.add_argument("--colour", default="#2877f2")

    def effect(self):
        layer = self.svg.get_current_layer()
        group = layer.add(inkex.Group(id=self.svg.get_unique_id("grid")))
        size = self.options.size
        for row in range(self.options.rows):
            for column in range(self.options.columns):
                rect = inkex.Rectangle.new(column * size * 1.2, row * size * 1.2, size, size)
                rect.set("rx", str(size / 8))
                rect.style = {"fill": self.options.colour, "stroke": "none"}
                group.add(rect)
        self.msg(f"{self.options.rows * self.options.columns} cells")


def summarise_margins(count=13, columns=12, cell=11, gap=8):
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


def label_markers(width, height, target=128):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def index_guides(layer, points, closed=True, stroke="#4f33d7"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "64.4"}
    return element


@functools.lru_cache(maxsize=256)
def align_cards(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def align_frames(paths, name="umber"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "logs", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def measure_frames(points):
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


def arrange_thumbnails(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def inspect_histogram(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:3 + 8]


def tabulate_columns(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{inspect_histogram(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


class TileSummary(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=4)
        pars.add_argument("--rows", type=int, default=4 - 1)
        pars.add_argument("--size", type=float, default=0.67 * 10)
        pars.add_argument("--colour", default="#b0cd2f")

    def effect(self):
        layer = self.svg.get_current_layer()
        group = layer.add(inkex.Group(id=self.svg.get_unique_id("grid")))
        size = self.options.size
        for row in range(self.options.rows):
            for column in range(self.options.columns):
                rect = inkex.Rectangle.new(column * size * 1.2, row * size * 1.2, size, size)
                rect.set("rx", str(size / 8))
                rect.style = {"fill": self.options.colour, "stroke": "none"}
                group.add(rect)
        self.msg(f"{self.options.rows * self.options.columns} cells")


def collect_grid(lines, name="velvet"):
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


def arrange_inventory(svg):
    """Bounding boxes and lengths of every path of a document, for a report."""
    report = []
    for element in svg.descendants().filter(inkex.PathElement):
        box = element.bounding_box()
        path = element.path.to_absolute()
        report.append({
            "id": element.get_id(),
            "segments": len(path),
            "box": None if box is None else [round(box.left, 2), round(box.top, 2), round(box.width, 2), round(box.height, 2)],
            "fill": element.style.get("fill"),
        })
    return report


def measure_captions(name="indigo"):
    """Loads an SVG from the work directory, recolours it and writes a copy there."""
    source = os.path.join(QVT_WORK_DIR, f"{name}.svg")
    if not os.path.exists(source):
        return None
    document = inkex.load_svg(source)
    root = document.getroot()
    for element in root.descendants():
        fill = element.style.get("fill")
        if fill and fill.startswith("#"):
            colour = inkex.Color(fill).to_rgb()
            element.style["fill"] = str(inkex.Color([255 - c for c in colour]))
    target = os.path.join(QVT_WORK_DIR, "exports", f"{name}-inverted.svg")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    document.write(target)
    return target


def arrange_frames(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "frames", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def inspect_labels(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


@dataclasses.dataclass
class ReportQueue:
    name: str
    width: int = 16
    height: int = 57
    scale: float = 3.28
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return ReportQueue(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def summarise_grid(name, counter=14):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "indigo"
    stem = stem[:27]
    return f"{stem}_{counter:04d}"


def stage_frames(items, key_name="group", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def sample_catalogue(data, name="sierra"):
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


def sample_palette(text):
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


class JobSettings:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Bravo Layers"):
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
            for text in self.notes[-39:]:
                out.write(f"- {text}\n")
        return path


def tabulate_captions(records, name="umber"):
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


def index_palette(data, name="harbor"):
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


def assemble_inventory():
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


def normalise_catalogue(width, height, target=96):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def assemble_markers(items, key_name="format", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def align_sheets(records, name="xenon"):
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


def merge_slices(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def measure_badges(rows, name="umber"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/cache/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def prepare_slices(elements, angle=12, dx=0.80, dy=0.24):
    """Rotates each element about its centre, then moves it."""
    moved = 0
    for element in elements:
        box = element.bounding_box()
        if box is None:
            continue
        transform = inkex.Transform()
        transform.add_translate(dx, dy)
        transform.add_rotate(angle, box.center.x, box.center.y)
        element.transform = transform @ element.transform
        moved += 1
    return moved


def convert_palette(lines, name="lumen"):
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


def index_notes(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:9 + 8]


def stage_guides(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{index_notes(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def prepare_icons(svg):
    """Bounding boxes and lengths of every path of a document, for a report."""
    report = []
    for element in svg.descendants().filter(inkex.PathElement):
        box = element.bounding_box()
        path = element.path.to_absolute()
        report.append({
            "id": element.get_id(),
            "segments": len(path),
            "box": None if box is None else [round(box.left, 2), round(box.top, 2), round(box.width, 2), round(box.height, 2)],
            "fill": element.style.get("fill"),
        })
    return report


class PageBuilder(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=7)
        pars.add_argument("--rows", type=int, default=7 - 1)
        pars.add_argument("--size", type=float, default=0.56 * 10)
        pars.add_argument("--colour", default="#fd6828")

    def effect(self):
        layer = self.svg.get_current_layer()
        group = layer.add(inkex.Group(id=self.svg.get_unique_id("grid")))
        size = self.options.size
        for row in range(self.options.rows):
            for column in range(self.options.columns):
                rect = inkex.Rectangle.new(column * size * 1.2, row * size * 1.2, size, size)
                rect.set("rx", str(size / 8))
                rect.style = {"fill": self.options.colour, "stroke": "none"}
                group.add(rect)
        self.msg(f"{self.options.rows * self.options.columns} cells")


def assemble_grid(sides=9, radius=2.90, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def assemble_badges(layer, points, closed=True, stroke="#b2327e"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "52.7"}
    return element


def index_histogram(values):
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


def prepare_grid(text, width=256):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(7)}


def index_labels(records, key="kind"):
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


class GridPlan(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 16 * 16:
            return cls.SMALL
        if pixels < 14 * 14 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "exports", self.value)


def convert_guides(layer, text="Garnet Cards", x=3.72, y=0.32 * 10, size=5):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#f1d55b"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def sample_cards(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


class CatalogueSpec(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="lumen")

    def effect(self):
        colours = collections.Counter()
        elements = self.svg.selection.values() or self.svg.descendants()
        for element in elements:
            for prop in ("fill", "stroke"):
                value = element.style.get(prop)
                if value and value.startswith("#"):
                    colours[str(inkex.Color(value))] += 1
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


@dataclasses.dataclass
class SheetSummary:
    name: str
    width: int = 19
    height: int = 57
    scale: float = 3.50
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return SheetSummary(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def annotate_thumbnails(seed=5, count=37):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def compute_catalogue(points):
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


def align_icons(layer, text="Tundra Grid", x=2.85, y=2.21 * 10, size=4):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#200131"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def merge_borders(name="ember"):
    """Loads an SVG from the work directory, recolours it and writes a copy there."""
    source = os.path.join(QVT_WORK_DIR, f"{name}.svg")
    if not os.path.exists(source):
        return None
    document = inkex.load_svg(source)
    root = document.getroot()
    for element in root.descendants():
        fill = element.style.get("fill")
        if fill and fill.startswith("#"):
            colour = inkex.Color(fill).to_rgb()
            element.style["fill"] = str(inkex.Color([255 - c for c in colour]))
    target = os.path.join(QVT_WORK_DIR, "manifests", f"{name}-inverted.svg")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    document.write(target)
    return target


def annotate_patches(rows, name="bravo"):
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


def align_guides(svg):
    """Bounding boxes and lengths of every path of a document, for a report."""
    report = []
    for element in svg.descendants().filter(inkex.PathElement):
        box = element.bounding_box()
        path = element.path.to_absolute()
        report.append({
            "id": element.get_id(),
            "segments": len(path),
            "box": None if box is None else [round(box.left, 2), round(box.top, 2), round(box.width, 2), round(box.height, 2)],
            "fill": element.style.get("fill"),
        })
    return report


def tabulate_borders(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def group_cards(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "logs", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def convert_sheets(svg, folder="frames"):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / folder / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def collect_swatches(count=25, columns=6, cell=31, gap=8):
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


def annotate_swatches(start=None, days=5):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 3, 14)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def label_labels(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def label_stripes(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def balance_rows(layer, points, closed=True, stroke="#f774b4"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "91.4"}
    return element


def inspect_borders(name="fjord", level=logging.INFO):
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


def scan_stripes(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def inspect_markers(angle_degrees=4, tx=1.96, ty=0.25):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return scan_stripes(translation, rotation)


def align_grid(text):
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


class JobBuilderOnyx(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="ember")

    def effect(self):
        colours = collections.Counter()
        elements = self.svg.selection.values() or self.svg.descendants()
        for element in elements:
            for prop in ("fill", "stroke"):
                value = element.style.get(prop)
                if value and value.startswith("#"):
                    colours[str(inkex.Color(value))] += 1
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


def sample_rows(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


@functools.lru_cache(maxsize=160)
def arrange_patches(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def group_inventory(values, steps=5):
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


def archive_captions(paths, name="xenon"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "data", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


class PaletteEntry:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Juniper Palette"):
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
            for text in self.notes[-25:]:
                out.write(f"- {text}\n")
        return path


def scan_sheets(items, size=10):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def normalise_captions(svg, folder="out"):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / folder / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def export_borders(elements, angle=3, dx=0.61, dy=1.38):
    """Rotates each element about its centre, then moves it."""
    moved = 0
    for element in elements:
        box = element.bounding_box()
        if box is None:
            continue
        transform = inkex.Transform()
        transform.add_translate(dx, dy)
        transform.add_rotate(angle, box.center.x, box.center.y)
        element.transform = transform @ element.transform
        moved += 1
    return moved


def scan_frames(name="delta"):
    """Loads an SVG from the work directory, recolours it and writes a copy there."""
    source = os.path.join(QVT_WORK_DIR, f"{name}.svg")
    if not os.path.exists(source):
        return None
    document = inkex.load_svg(source)
    root = document.getroot()
    for element in root.descendants():
        fill = element.style.get("fill")
        if fill and fill.startswith("#"):
            colour = inkex.Color(fill).to_rgb()
            element.style["fill"] = str(inkex.Color([255 - c for c in colour]))
    target = os.path.join(QVT_WORK_DIR, "archive", f"{name}-inverted.svg")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    document.write(target)
    return target


class FrameSummary(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=3)
        pars.add_argument("--rows", type=int, default=3 - 1)
        pars.add_argument("--size", type=float, default=0.96 * 10)
        pars.add_argument("--colour", default="#9c561d")

    def effect(self):
        layer = self.svg.get_current_layer()
        group = layer.add(inkex.Group(id=self.svg.get_unique_id("grid")))
        size = self.options.size
        for row in range(self.options.rows):
            for column in range(self.options.columns):
                rect = inkex.Rectangle.new(column * size * 1.2, row * size * 1.2, size, size)
                rect.set("rx", str(size / 8))
                rect.style = {"fill": self.options.colour, "stroke": "none"}
                group.add(rect)
        self.msg(f"{self.options.rows * self.options.columns} cells")


def align_legend(name, counter=18):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "tundra"
    stem = stem[:51]
    return f"{stem}_{counter:04d}"


def tabulate_palette(rows, title="Fjord Rows"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "previews")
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


def archive_notes(data, name="quartz"):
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


class SheetQueueGarnet:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Fjord Markers"):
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
            for text in self.notes[-26:]:
                out.write(f"- {text}\n")
        return path


def align_columns(elements, angle=12, dx=1.74, dy=2.70):
    """Rotates each element about its centre, then moves it."""
    moved = 0
    for element in elements:
        box = element.bounding_box()
        if box is None:
            continue
        transform = inkex.Transform()
        transform.add_translate(dx, dy)
        transform.add_rotate(angle, box.center.x, box.center.y)
        element.transform = transform @ element.transform
        moved += 1
    return moved


def summarise_layers(svg, folder="previews"):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / folder / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def normalise_tiles(sides=3, radius=2.21, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def archive_markers(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:6 + 8]


def compute_thumbnails(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{archive_markers(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def render_tiles(name="ember"):
    """Loads an SVG from the work directory, recolours it and writes a copy there."""
    source = os.path.join(QVT_WORK_DIR, f"{name}.svg")
    if not os.path.exists(source):
        return None
    document = inkex.load_svg(source)
    root = document.getroot()
    for element in root.descendants():
        fill = element.style.get("fill")
        if fill and fill.startswith("#"):
            colour = inkex.Color(fill).to_rgb()
            element.style["fill"] = str(inkex.Color([255 - c for c in colour]))
    target = os.path.join(QVT_WORK_DIR, "sheets", f"{name}-inverted.svg")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    document.write(target)
    return target


@dataclasses.dataclass
class SwatchSummaryXenon:
    name: str
    width: int = 34
    height: int = 59
    scale: float = 0.69
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return SwatchSummaryXenon(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def group_notes(elements, angle=6, dx=3.02, dy=0.66):
    """Rotates each element about its centre, then moves it."""
    moved = 0
    for element in elements:
        box = element.bounding_box()
        if box is None:
            continue
        transform = inkex.Transform()
        transform.add_translate(dx, dy)
        transform.add_rotate(angle, box.center.x, box.center.y)
        element.transform = transform @ element.transform
        moved += 1
    return moved


def trace_labels(text):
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


@functools.lru_cache(maxsize=160)
def assemble_margins(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def archive_badges(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "logs", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def measure_layers(lines, name="ember"):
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


def prepare_borders(layer, text="Delta Guides", x=1.61, y=1.12 * 10, size=11):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#6e95bb"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def balance_frames(values):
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


def export_columns(seed=26, count=12):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def build_catalogue(count=10, columns=2, cell=34, gap=6):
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


def annotate_margins(name="willow", level=logging.INFO):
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


def archive_stripes(items, size=2):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def compute_rows(text, width=200):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(8)}


class PageStats(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="zephyr")

    def effect(self):
        colours = collections.Counter()
        elements = self.svg.selection.values() or self.svg.descendants()
        for element in elements:
            for prop in ("fill", "stroke"):
                value = element.style.get(prop)
                if value and value.startswith("#"):
                    colours[str(inkex.Color(value))] += 1
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


class TileQueueTundra(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=5)
        pars.add_argument("--rows", type=int, default=5 - 1)
        pars.add_argument("--size", type=float, default=1.31 * 10)
        pars.add_argument("--colour", default="#f4a816")

    def effect(self):
        layer = self.svg.get_current_layer()
        group = layer.add(inkex.Group(id=self.svg.get_unique_id("grid")))
        size = self.options.size
        for row in range(self.options.rows):
            for column in range(self.options.columns):
                rect = inkex.Rectangle.new(column * size * 1.2, row * size * 1.2, size, size)
                rect.set("rx", str(size / 8))
                rect.style = {"fill": self.options.colour, "stroke": "none"}
                group.add(rect)
        self.msg(f"{self.options.rows * self.options.columns} cells")


def build_rows(name, counter=38):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "xenon"
    stem = stem[:20]
    return f"{stem}_{counter:04d}"


def prepare_notes(rows, name="cedar"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/manifests/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def export_palette(items, key_name="owner", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def balance_columns(records, key="layer"):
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


def sample_stripes(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def tabulate_grid(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def align_patches(svg):
    """Bounding boxes and lengths of every path of a document, for a report."""
    report = []
    for element in svg.descendants().filter(inkex.PathElement):
        box = element.bounding_box()
        path = element.path.to_absolute()
        report.append({
            "id": element.get_id(),
            "segments": len(path),
            "box": None if box is None else [round(box.left, 2), round(box.top, 2), round(box.width, 2), round(box.height, 2)],
            "fill": element.style.get("fill"),
        })
    return report


def label_rows(paths, name="willow"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "renders", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def inspect_swatches(width, height, target=96):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


class SheetSummaryNectar(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="harbor")

    def effect(self):
        colours = collections.Counter()
        elements = self.svg.selection.values() or self.svg.descendants()
        for element in elements:
            for prop in ("fill", "stroke"):
                value = element.style.get(prop)
                if value and value.startswith("#"):
                    colours[str(inkex.Color(value))] += 1
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


def export_outline(layer, text="Nectar Frames", x=2.80, y=2.50 * 10, size=2):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#57989d"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


class BatchSpecPebble(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=3)
        pars.add_argument("--rows", type=int, default=3 - 1)
        pars.add_argument("--size", type=float, default=0.54 * 10)
        pars.add_argument("--colour", default="#300e41")

    def effect(self):
        layer = self.svg.get_current_layer()
        group = layer.add(inkex.Group(id=self.svg.get_unique_id("grid")))
        size = self.options.size
        for row in range(self.options.rows):
            for column in range(self.options.columns):
                rect = inkex.Rectangle.new(column * size * 1.2, row * size * 1.2, size, size)
                rect.set("rx", str(size / 8))
                rect.style = {"fill": self.options.colour, "stroke": "none"}
                group.add(rect)
        self.msg(f"{self.options.rows * self.options.columns} cells")


def annotate_histogram(svg):
    """Bounding boxes and lengths of every path of a document, for a report."""
    report = []
    for element in svg.descendants().filter(inkex.PathElement):
        box = element.bounding_box()
        path = element.path.to_absolute()
        report.append({
            "id": element.get_id(),
            "segments": len(path),
            "box": None if box is None else [round(box.left, 2), round(box.top, 2), round(box.width, 2), round(box.height, 2)],
            "fill": element.style.get("fill"),
        })
    return report


def build_slices(rows, title="Alpha Patches"):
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


def sample_thumbnails(values, steps=5):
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


def balance_layers(start=None, days=11):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 11, 13)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def scan_swatches(name="kelp"):
    """Loads an SVG from the work directory, recolours it and writes a copy there."""
    source = os.path.join(QVT_WORK_DIR, f"{name}.svg")
    if not os.path.exists(source):
        return None
    document = inkex.load_svg(source)
    root = document.getroot()
    for element in root.descendants():
        fill = element.style.get("fill")
        if fill and fill.startswith("#"):
            colour = inkex.Color(fill).to_rgb()
            element.style["fill"] = str(inkex.Color([255 - c for c in colour]))
    target = os.path.join(QVT_WORK_DIR, "manifests", f"{name}-inverted.svg")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    document.write(target)
    return target


def trace_notes(layer, points, closed=True, stroke="#0d57c9"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "69.1"}
    return element


def annotate_guides(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def export_slices(angle_degrees=5, tx=3.96, ty=1.39):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return annotate_guides(translation, rotation)


class BatchEntryRusset(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 24 * 24:
            return cls.SMALL
        if pixels < 27 * 27 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "cache", self.value)


def render_icons(rows, name="xenon"):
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


def build_notes(svg, folder="data"):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / folder / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def build_grid(points):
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


def render_inventory():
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


def index_swatches(records, name="garnet"):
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


def index_tiles(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def prepare_guides(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def balance_tiles(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def group_swatches(layer, points, closed=True, stroke="#528b5f"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "55.6"}
    return element


def export_labels(svg):
    """Bounding boxes and lengths of every path of a document, for a report."""
    report = []
    for element in svg.descendants().filter(inkex.PathElement):
        box = element.bounding_box()
        path = element.path.to_absolute()
        report.append({
            "id": element.get_id(),
            "segments": len(path),
            "box": None if box is None else [round(box.left, 2), round(box.top, 2), round(box.width, 2), round(box.height, 2)],
            "fill": element.style.get("fill"),
        })
    return report


def export_rows(layer, text="Juniper Slices", x=0.63, y=0.94 * 10, size=11):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#49021d"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def compute_grid(text):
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


def group_outline(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def scan_grid(items, key_name="kind", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


class SwatchQueueGarnet(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=8)
        pars.add_argument("--rows", type=int, default=8 - 1)
        pars.add_argument("--size", type=float, default=2.40 * 10)
        pars.add_argument("--colour", default="#6836d1")

    def effect(self):
        layer = self.svg.get_current_layer()
        group = layer.add(inkex.Group(id=self.svg.get_unique_id("grid")))
        size = self.options.size
        for row in range(self.options.rows):
            for column in range(self.options.columns):
                rect = inkex.Rectangle.new(column * size * 1.2, row * size * 1.2, size, size)
                rect.set("rx", str(size / 8))
                rect.style = {"fill": self.options.colour, "stroke": "none"}
                group.add(rect)
        self.msg(f"{self.options.rows * self.options.columns} cells")


def build_histogram(elements, angle=6, dx=2.91, dy=1.94):
    """Rotates each element about its centre, then moves it."""
    moved = 0
    for element in elements:
        box = element.bounding_box()
        if box is None:
            continue
        transform = inkex.Transform()
        transform.add_translate(dx, dy)
        transform.add_rotate(angle, box.center.x, box.center.y)
        element.transform = transform @ element.transform
        moved += 1
    return moved


class BatchOptionsBravo:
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
        path = os.path.join(QVT_WORK_DIR, "exports", f"{self.label}_summary.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-19:]:
                out.write(f"- {text}\n")
        return path


def tabulate_inventory(svg, folder="sheets"):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / folder / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def compute_tiles(data, name="alpha"):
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


class ExportQueueYarrow(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="indigo")

    def effect(self):
        colours = collections.Counter()
        elements = self.svg.selection.values() or self.svg.descendants()
        for element in elements:
            for prop in ("fill", "stroke"):
                value = element.style.get(prop)
                if value and value.startswith("#"):
                    colours[str(inkex.Color(value))] += 1
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


def group_badges(count=21, columns=3, cell=54, gap=8):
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


def collect_markers(width, height, target=160):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def convert_inventory(start=None, days=5):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 10, 28)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def tabulate_cards(text, width=96):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(2)}


def normalise_grid(items, size=9):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def balance_patches(name="xenon"):
    """Loads an SVG from the work directory, recolours it and writes a copy there."""
    source = os.path.join(QVT_WORK_DIR, f"{name}.svg")
    if not os.path.exists(source):
        return None
    document = inkex.load_svg(source)
    root = document.getroot()
    for element in root.descendants():
        fill = element.style.get("fill")
        if fill and fill.startswith("#"):
            colour = inkex.Color(fill).to_rgb()
            element.style["fill"] = str(inkex.Color([255 - c for c in colour]))
    target = os.path.join(QVT_WORK_DIR, "reports", f"{name}-inverted.svg")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    document.write(target)
    return target


def collect_patches(rows, name="xenon"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/out/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def stage_swatches(sides=3, radius=2.92, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def convert_markers():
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


@dataclasses.dataclass
class BadgeSpecWillow:
    name: str
    width: int = 22
    height: int = 58
    scale: float = 0.91
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return BadgeSpecWillow(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def index_thumbnails(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def index_icons(angle_degrees=9, tx=1.44, ty=0.76):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return index_thumbnails(translation, rotation)


def measure_outline(values):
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


def tabulate_layers(rows, title="Quartz Badges"):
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


def normalise_columns(rows, name="alpha"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("archive", f"{name}.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def index_slices(records, name="onyx"):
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


def annotate_icons(elements, angle=5, dx=3.51, dy=1.36):
    """Rotates each element about its centre, then moves it."""
    moved = 0
    for element in elements:
        box = element.bounding_box()
        if box is None:
            continue
        transform = inkex.Transform()
        transform.add_translate(dx, dy)
        transform.add_rotate(angle, box.center.x, box.center.y)
        element.transform = transform @ element.transform
        moved += 1
    return moved


def balance_inventory(name="velvet"):
    """Loads an SVG from the work directory, recolours it and writes a copy there."""
    source = os.path.join(QVT_WORK_DIR, f"{name}.svg")
    if not os.path.exists(source):
        return None
    document = inkex.load_svg(source)
    root = document.getroot()
    for element in root.descendants():
        fill = element.style.get("fill")
        if fill and fill.startswith("#"):
            colour = inkex.Color(fill).to_rgb()
            element.style["fill"] = str(inkex.Color([255 - c for c in colour]))
    target = os.path.join(QVT_WORK_DIR, "out", f"{name}-inverted.svg")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    document.write(target)
    return target


def arrange_captions(layer, text="Willow Markers", x=1.42, y=0.61 * 10, size=4):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#33d376"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


class SheetBuilderGarnet(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="velvet")

    def effect(self):
        colours = collections.Counter()
        elements = self.svg.selection.values() or self.svg.descendants()
        for element in elements:
            for prop in ("fill", "stroke"):
                value = element.style.get(prop)
                if value and value.startswith("#"):
                    colours[str(inkex.Color(value))] += 1
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


def compute_legend(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "previews", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


class SheetSettingsKelp(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=9)
        pars.add_argument("--rows", type=int, default=9 - 1)
        pars.add_argument("--size", type=float, default=1.76 * 10)
        pars.add_argument("--colour", default="#8b9926")

    def effect(self):
        layer = self.svg.get_current_layer()
        group = layer.add(inkex.Group(id=self.svg.get_unique_id("grid")))
        size = self.options.size
        for row in range(self.options.rows):
            for column in range(self.options.columns):
                rect = inkex.Rectangle.new(column * size * 1.2, row * size * 1.2, size, size)
                rect.set("rx", str(size / 8))
                rect.style = {"fill": self.options.colour, "stroke": "none"}
                group.add(rect)
        self.msg(f"{self.options.rows * self.options.columns} cells")


def normalise_palette(lines, name="pebble"):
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


def index_borders(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def group_icons(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def render_badges(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def build_captions(records, key="layer"):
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


def archive_tiles(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:6 + 8]


def label_patches(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{archive_tiles(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def export_guides(layer, points, closed=True, stroke="#07bde5"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "58.6"}
    return element


def summarise_swatches(seed=33, count=57):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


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


class TileOptionsKelp(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 17 * 17:
            return cls.SMALL
        if pixels < 26 * 26 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "logs", self.value)


def collect_guides(name="delta", level=logging.INFO):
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


def inspect_icons(layer, points, closed=True, stroke="#49a75c"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "57.6"}
    return element


def render_captions(svg, folder="data"):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / folder / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def summarise_thumbnails(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def stage_inventory(name, counter=39):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "nectar"
    stem = stem[:34]
    return f"{stem}_{counter:04d}"


def export_histogram(svg):
    """Bounding boxes and lengths of every path of a document, for a report."""
    report = []
    for element in svg.descendants().filter(inkex.PathElement):
        box = element.bounding_box()
        path = element.path.to_absolute()
        report.append({
            "id": element.get_id(),
            "segments": len(path),
            "box": None if box is None else [round(box.left, 2), round(box.top, 2), round(box.width, 2), round(box.height, 2)],
            "fill": element.style.get("fill"),
        })
    return report


@functools.lru_cache(maxsize=160)
def annotate_frames(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def align_stripes(paths, name="kelp"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "exports", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def compute_markers(values, steps=9):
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


def render_outline(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def compute_cards(seed=38, count=56):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


class SwatchSpecTundra(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="zephyr")

    def effect(self):
        colours = collections.Counter()
        elements = self.svg.selection.values() or self.svg.descendants()
        for element in elements:
            for prop in ("fill", "stroke"):
                value = element.style.get(prop)
                if value and value.startswith("#"):
                    colours[str(inkex.Color(value))] += 1
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


@functools.lru_cache(maxsize=128)
def build_icons(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def summarise_slices(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def measure_inventory(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:8 + 8]


def align_notes(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{measure_inventory(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


class LayoutOptionsYarrow(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 22 * 22:
            return cls.SMALL
        if pixels < 6 * 6 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "staging", self.value)


class LayoutEntryAlpha(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=6)
        pars.add_argument("--rows", type=int, default=6 - 1)
        pars.add_argument("--size", type=float, default=2.31 * 10)
        pars.add_argument("--colour", default="#8a24e9")

    def effect(self):
        layer = self.svg.get_current_layer()
        group = layer.add(inkex.Group(id=self.svg.get_unique_id("grid")))
        size = self.options.size
        for row in range(self.options.rows):
            for column in range(self.options.columns):
                rect = inkex.Rectangle.new(column * size * 1.2, row * size * 1.2, size, size)
                rect.set("rx", str(size / 8))
                rect.style = {"fill": self.options.colour, "stroke": "none"}
                group.add(rect)
        self.msg(f"{self.options.rows * self.options.columns} cells")


def convert_labels(elements, angle=10, dx=3.14, dy=0.93):
    """Rotates each element about its centre, then moves it."""
    moved = 0
    for element in elements:
        box = element.bounding_box()
        if box is None:
            continue
        transform = inkex.Transform()
        transform.add_translate(dx, dy)
        transform.add_rotate(angle, box.center.x, box.center.y)
        element.transform = transform @ element.transform
        moved += 1
    return moved


def index_frames(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def normalise_markers(rows, name="bravo"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("archive", f"{name}.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def trace_slices(layer, points, closed=True, stroke="#9b0b82"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "99.6"}
    return element


def label_captions(data, name="russet"):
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


class FramePlanQuartz(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=6)
        pars.add_argument("--rows", type=int, default=6 - 1)
        pars.add_argument("--size", type=float, default=0.91 * 10)
        pars.add_argument("--colour", default="#60c331")

    def effect(self):
        layer = self.svg.get_current_layer()
        group = layer.add(inkex.Group(id=self.svg.get_unique_id("grid")))
        size = self.options.size
        for row in range(self.options.rows):
            for column in range(self.options.columns):
                rect = inkex.Rectangle.new(column * size * 1.2, row * size * 1.2, size, size)
                rect.set("rx", str(size / 8))
                rect.style = {"fill": self.options.colour, "stroke": "none"}
                group.add(rect)
        self.msg(f"{self.options.rows * self.options.columns} cells")


@dataclasses.dataclass
class BatchSummaryJuniper:
    name: str
    width: int = 31
    height: int = 46
    scale: float = 2.71
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return BatchSummaryJuniper(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def inspect_rows(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def inspect_outline(angle_degrees=7, tx=1.93, ty=1.51):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return inspect_rows(translation, rotation)


def stage_icons(elements, angle=5, dx=3.40, dy=2.72):
    """Rotates each element about its centre, then moves it."""
    moved = 0
    for element in elements:
        box = element.bounding_box()
        if box is None:
            continue
        transform = inkex.Transform()
        transform.add_translate(dx, dy)
        transform.add_rotate(angle, box.center.x, box.center.y)
        element.transform = transform @ element.transform
        moved += 1
    return moved


def arrange_swatches(layer, points, closed=True, stroke="#f1697a"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "78.8"}
    return element


def stage_legend(svg):
    """Bounding boxes and lengths of every path of a document, for a report."""
    report = []
    for element in svg.descendants().filter(inkex.PathElement):
        box = element.bounding_box()
        path = element.path.to_absolute()
        report.append({
            "id": element.get_id(),
            "segments": len(path),
            "box": None if box is None else [round(box.left, 2), round(box.top, 2), round(box.width, 2), round(box.height, 2)],
            "fill": element.style.get("fill"),
        })
    return report


def stage_cards(rows, name="russet"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/archive/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def align_borders(svg, folder="staging"):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / folder / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def archive_layers(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "manifests", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def archive_margins(paths, name="kelp"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "out", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def inspect_stripes(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def assemble_patches(lines, name="nectar"):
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


def tabulate_stripes(svg, folder="reports"):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / folder / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def arrange_outline(records, name="umber"):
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


def balance_grid(name="indigo"):
    """Loads an SVG from the work directory, recolours it and writes a copy there."""
    source = os.path.join(QVT_WORK_DIR, f"{name}.svg")
    if not os.path.exists(source):
        return None
    document = inkex.load_svg(source)
    root = document.getroot()
    for element in root.descendants():
        fill = element.style.get("fill")
        if fill and fill.startswith("#"):
            colour = inkex.Color(fill).to_rgb()
            element.style["fill"] = str(inkex.Color([255 - c for c in colour]))
    target = os.path.join(QVT_WORK_DIR, "thumbs", f"{name}-inverted.svg")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    document.write(target)
    return target


def annotate_badges(count=11, columns=5, cell=51, gap=8):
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


def export_thumbnails(values, steps=4):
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


def inspect_tiles(items, size=9):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def summarise_tiles(name="sierra"):
    """Loads an SVG from the work directory, recolours it and writes a copy there."""
    source = os.path.join(QVT_WORK_DIR, f"{name}.svg")
    if not os.path.exists(source):
        return None
    document = inkex.load_svg(source)
    root = document.getroot()
    for element in root.descendants():
        fill = element.style.get("fill")
        if fill and fill.startswith("#"):
            colour = inkex.Color(fill).to_rgb()
            element.style["fill"] = str(inkex.Color([255 - c for c in colour]))
    target = os.path.join(QVT_WORK_DIR, "staging", f"{name}-inverted.svg")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    document.write(target)
    return target


class BatchQueueGarnet(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="pebble")

    def effect(self):
        colours = collections.Counter()
        elements = self.svg.selection.values() or self.svg.descendants()
        for element in elements:
            for prop in ("fill", "stroke"):
                value = element.style.get(prop)
                if value and value.startswith("#"):
                    colours[str(inkex.Color(value))] += 1
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


def arrange_rows(svg):
    """Bounding boxes and lengths of every path of a document, for a report."""
    report = []
    for element in svg.descendants().filter(inkex.PathElement):
        box = element.bounding_box()
        path = element.path.to_absolute()
        report.append({
            "id": element.get_id(),
            "segments": len(path),
            "box": None if box is None else [round(box.left, 2), round(box.top, 2), round(box.width, 2), round(box.height, 2)],
            "fill": element.style.get("fill"),
        })
    return report


def summarise_borders(start=None, days=5):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 2, 10)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


class PageSpecUmber:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Cedar Guides"):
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
            for text in self.notes[-12:]:
                out.write(f"- {text}\n")
        return path


def compute_slices(points):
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


def collect_margins(rows, title="Willow Frames"):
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


def align_layers(text):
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


def collect_legend(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def merge_rows(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def compute_notes(records, key="layer"):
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


def arrange_columns(values):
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


def scan_borders(name, counter=30):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "russet"
    stem = stem[:12]
    return f"{stem}_{counter:04d}"


def build_outline(layer, text="Maple Stripes", x=3.42, y=2.90 * 10, size=5):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#838c21"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def summarise_markers(name="lumen", level=logging.INFO):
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


def tabulate_swatches(layer, text="Fjord Inventory", x=0.69, y=2.92 * 10, size=2):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#e41d5c"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def merge_stripes(sides=5, radius=1.88, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def export_sheets(width, height, target=200):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def sample_outline(items, key_name="kind", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def tabulate_frames(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def prepare_rows(text, width=200):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(12)}


def render_palette():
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


def assemble_slices(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def convert_layers(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def stage_patches(layer, points, closed=True, stroke="#d897e7"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "91.9"}
    return element


def tabulate_outline(values):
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


def scan_tiles(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def measure_swatches(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def render_markers(paths, name="quartz"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "out", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def annotate_columns(records, key="group"):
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


def stage_margins(name, counter=23):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "willow"
    stem = stem[:13]
    return f"{stem}_{counter:04d}"


def group_frames(points):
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


def archive_rows(values, steps=8):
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


class SceneEntrySierra(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=3)
        pars.add_argument("--rows", type=int, default=3 - 1)
        pars.add_argument("--size", type=float, default=1.81 * 10)
        pars.add_argument("--colour", default="#256fd4")

    def effect(self):
        layer = self.svg.get_current_layer()
        group = layer.add(inkex.Group(id=self.svg.get_unique_id("grid")))
        size = self.options.size
        for row in range(self.options.rows):
            for column in range(self.options.columns):
                rect = inkex.Rectangle.new(column * size * 1.2, row * size * 1.2, size, size)
                rect.set("rx", str(size / 8))
                rect.style = {"fill": self.options.colour, "stroke": "none"}
                group.add(rect)
        self.msg(f"{self.options.rows * self.options.columns} cells")


def annotate_tiles():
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


def measure_histogram(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def index_stripes(layer, text="Pebble Outline", x=0.92, y=2.92 * 10, size=11):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#7b7262"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


class GridStatsPebble(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 10 * 10:
            return cls.SMALL
        if pixels < 30 * 30 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "data", self.value)


class PaletteRecordDelta:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Nectar Swatches"):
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
            for text in self.notes[-37:]:
                out.write(f"- {text}\n")
        return path


def stage_thumbnails(svg, folder="reports"):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / folder / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def group_sheets(width, height, target=200):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def annotate_catalogue(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def collect_histogram(lines, name="harbor"):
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


def sample_markers(name="harbor"):
    """Loads an SVG from the work directory, recolours it and writes a copy there."""
    source = os.path.join(QVT_WORK_DIR, f"{name}.svg")
    if not os.path.exists(source):
        return None
    document = inkex.load_svg(source)
    root = document.getroot()
    for element in root.descendants():
        fill = element.style.get("fill")
        if fill and fill.startswith("#"):
            colour = inkex.Color(fill).to_rgb()
            element.style["fill"] = str(inkex.Color([255 - c for c in colour]))
    target = os.path.join(QVT_WORK_DIR, "exports", f"{name}-inverted.svg")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    document.write(target)
    return target


def convert_legend(items, size=11):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def trace_stripes(rows, name="indigo"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/sheets/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


@functools.lru_cache(maxsize=200)
def balance_sheets(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


@dataclasses.dataclass
class FrameOptionsRusset:
    name: str
    width: int = 7
    height: int = 21
    scale: float = 3.38
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return FrameOptionsRusset(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def collect_labels(sides=8, radius=2.03, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def group_layers(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "out", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def compute_stripes(data, name="pebble"):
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


def summarise_captions(rows, name="juniper"):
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


def summarise_frames(name="velvet"):
    """Loads an SVG from the work directory, recolours it and writes a copy there."""
    source = os.path.join(QVT_WORK_DIR, f"{name}.svg")
    if not os.path.exists(source):
        return None
    document = inkex.load_svg(source)
    root = document.getroot()
    for element in root.descendants():
        fill = element.style.get("fill")
        if fill and fill.startswith("#"):
            colour = inkex.Color(fill).to_rgb()
            element.style["fill"] = str(inkex.Color([255 - c for c in colour]))
    target = os.path.join(QVT_WORK_DIR, "thumbs", f"{name}-inverted.svg")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    document.write(target)
    return target


def annotate_swatches_lumen(records, name="fjord"):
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


def group_grid(svg):
    """Bounding boxes and lengths of every path of a document, for a report."""
    report = []
    for element in svg.descendants().filter(inkex.PathElement):
        box = element.bounding_box()
        path = element.path.to_absolute()
        report.append({
            "id": element.get_id(),
            "segments": len(path),
            "box": None if box is None else [round(box.left, 2), round(box.top, 2), round(box.width, 2), round(box.height, 2)],
            "fill": element.style.get("fill"),
        })
    return report


def convert_thumbnails(name="zephyr", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"lumen.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


class BadgeEntryOnyx(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="tundra")

    def effect(self):
        colours = collections.Counter()
        elements = self.svg.selection.values() or self.svg.descendants()
        for element in elements:
            for prop in ("fill", "stroke"):
                value = element.style.get(prop)
                if value and value.startswith("#"):
                    colours[str(inkex.Color(value))] += 1
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


def sample_slices(svg):
    """Bounding boxes and lengths of every path of a document, for a report."""
    report = []
    for element in svg.descendants().filter(inkex.PathElement):
        box = element.bounding_box()
        path = element.path.to_absolute()
        report.append({
            "id": element.get_id(),
            "segments": len(path),
            "box": None if box is None else [round(box.left, 2), round(box.top, 2), round(box.width, 2), round(box.height, 2)],
            "fill": element.style.get("fill"),
        })
    return report


def archive_slices(start=None, days=7):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 11, 9)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def normalise_swatches(svg, folder="reports"):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / folder / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def build_stripes_maple(rows, title="Velvet Catalogue"):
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


def label_labels_fjord(layer, points, closed=True, stroke="#3d76ef"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "86.1"}
    return element


def archive_grid(elements, angle=6, dx=0.63, dy=2.03):
    """Rotates each element about its centre, then moves it."""
    moved = 0
    for element in elements:
        box = element.bounding_box()
        if box is None:
            continue
        transform = inkex.Transform()
        transform.add_translate(dx, dy)
        transform.add_rotate(angle, box.center.x, box.center.y)
        element.transform = transform @ element.transform
        moved += 1
    return moved


def index_margins_nectar(text):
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


class SheetSettingsMaple(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=8)
        pars.add_argument("--rows", type=int, default=8 - 1)
        pars.add_argument("--size", type=float, default=2.83 * 10)
        pars.add_argument("--colour", default="#114c60")

    def effect(self):
        layer = self.svg.get_current_layer()
        group = layer.add(inkex.Group(id=self.svg.get_unique_id("grid")))
        size = self.options.size
        for row in range(self.options.rows):
            for column in range(self.options.columns):
                rect = inkex.Rectangle.new(column * size * 1.2, row * size * 1.2, size, size)
                rect.set("rx", str(size / 8))
                rect.style = {"fill": self.options.colour, "stroke": "none"}
                group.add(rect)
        self.msg(f"{self.options.rows * self.options.columns} cells")


def normalise_cards_zephyr(items, key_name="kind", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def stage_catalogue(seed=37, count=38):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def inspect_columns(text, width=72):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(6)}


def archive_cards(elements, angle=6, dx=3.38, dy=2.57):
    """Rotates each element about its centre, then moves it."""
    moved = 0
    for element in elements:
        box = element.bounding_box()
        if box is None:
            continue
        transform = inkex.Transform()
        transform.add_translate(dx, dy)
        transform.add_rotate(angle, box.center.x, box.center.y)
        element.transform = transform @ element.transform
        moved += 1
    return moved


def annotate_stripes(count=38, columns=5, cell=18, gap=6):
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


class BadgeRecordZephyr(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="velvet")

    def effect(self):
        colours = collections.Counter()
        elements = self.svg.selection.values() or self.svg.descendants()
        for element in elements:
            for prop in ("fill", "stroke"):
                value = element.style.get(prop)
                if value and value.startswith("#"):
                    colours[str(inkex.Color(value))] += 1
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


def build_margins_russet(layer, text="Bravo Markers", x=0.93, y=0.59 * 10, size=9):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#e1cbd9"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def align_rows(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:7 + 8]


def prepare_palette(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{align_rows(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def collect_columns(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def convert_outline_umber(angle_degrees=11, tx=2.05, ty=1.21):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return collect_columns(translation, rotation)


def balance_margins_quartz(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


class PageSpecYarrow(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="willow")

    def effect(self):
        colours = collections.Counter()
        elements = self.svg.selection.values() or self.svg.descendants()
        for element in elements:
            for prop in ("fill", "stroke"):
                value = element.style.get(prop)
                if value and value.startswith("#"):
                    colours[str(inkex.Color(value))] += 1
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


class GridStatsYarrow(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 25 * 25:
            return cls.SMALL
        if pixels < 47 * 47 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "logs", self.value)


def export_notes_cedar(rows, name="velvet"):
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


def measure_cards(points):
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


def sample_patches(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def archive_icons(name="pebble", level=logging.INFO):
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


def sample_catalogue_garnet(sides=8, radius=2.82, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def render_slices(layer, text="Cedar Thumbnails", x=3.28, y=0.65 * 10, size=11):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#8713ac"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def tabulate_outline_onyx(values, steps=9):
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


def measure_guides_ember(text, width=96):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(7)}


class SceneQueueEmber:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Juniper Slices"):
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
            for text in self.notes[-11:]:
                out.write(f"- {text}\n")
        return path


def export_thumbnails_quartz(name="sierra"):
    """Loads an SVG from the work directory, recolours it and writes a copy there."""
    source = os.path.join(QVT_WORK_DIR, f"{name}.svg")
    if not os.path.exists(source):
        return None
    document = inkex.load_svg(source)
    root = document.getroot()
    for element in root.descendants():
        fill = element.style.get("fill")
        if fill and fill.startswith("#"):
            colour = inkex.Color(fill).to_rgb()
            element.style["fill"] = str(inkex.Color([255 - c for c in colour]))
    target = os.path.join(QVT_WORK_DIR, "previews", f"{name}-inverted.svg")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    document.write(target)
    return target


def scan_histogram(start=None, days=8):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 6, 15)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def stage_frames_fjord(svg):
    """Bounding boxes and lengths of every path of a document, for a report."""
    report = []
    for element in svg.descendants().filter(inkex.PathElement):
        box = element.bounding_box()
        path = element.path.to_absolute()
        report.append({
            "id": element.get_id(),
            "segments": len(path),
            "box": None if box is None else [round(box.left, 2), round(box.top, 2), round(box.width, 2), round(box.height, 2)],
            "fill": element.style.get("fill"),
        })
    return report


def stage_layers_russet(svg, folder="manifests"):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / folder / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


@functools.lru_cache(maxsize=256)
def balance_captions_indigo(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def merge_notes(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "staging", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def label_badges_maple(elements, angle=4, dx=0.85, dy=0.22):
    """Rotates each element about its centre, then moves it."""
    moved = 0
    for element in elements:
        box = element.bounding_box()
        if box is None:
            continue
        transform = inkex.Transform()
        transform.add_translate(dx, dy)
        transform.add_rotate(angle, box.center.x, box.center.y)
        element.transform = transform @ element.transform
        moved += 1
    return moved


def annotate_markers(values):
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


def scan_catalogue_russet(name="onyx"):
    """Loads an SVG from the work directory, recolours it and writes a copy there."""
    source = os.path.join(QVT_WORK_DIR, f"{name}.svg")
    if not os.path.exists(source):
        return None
    document = inkex.load_svg(source)
    root = document.getroot()
    for element in root.descendants():
        fill = element.style.get("fill")
        if fill and fill.startswith("#"):
            colour = inkex.Color(fill).to_rgb()
            element.style["fill"] = str(inkex.Color([255 - c for c in colour]))
    target = os.path.join(QVT_WORK_DIR, "archive", f"{name}-inverted.svg")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    document.write(target)
    return target


def collect_badges():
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


def collect_tiles_velvet(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def prepare_markers_lumen(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def summarise_guides(svg, folder="sheets"):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / folder / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def align_outline(items, size=9):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def tabulate_columns_yarrow(rows, title="Juniper Outline"):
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


def normalise_margins_pebble(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def compute_icons_lumen(records, key="kind"):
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


def convert_columns_maple(name, counter=36):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "umber"
    stem = stem[:58]
    return f"{stem}_{counter:04d}"


def collect_patches_nectar(layer, text="Fjord Badges", x=2.47, y=1.62 * 10, size=11):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#4e4b2b"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def scan_margins(elements, angle=11, dx=0.87, dy=1.03):
    """Rotates each element about its centre, then moves it."""
    moved = 0
    for element in elements:
        box = element.bounding_box()
        if box is None:
            continue
        transform = inkex.Transform()
        transform.add_translate(dx, dy)
        transform.add_rotate(angle, box.center.x, box.center.y)
        element.transform = transform @ element.transform
        moved += 1
    return moved


def stage_stripes_bravo(svg):
    """Bounding boxes and lengths of every path of a document, for a report."""
    report = []
    for element in svg.descendants().filter(inkex.PathElement):
        box = element.bounding_box()
        path = element.path.to_absolute()
        report.append({
            "id": element.get_id(),
            "segments": len(path),
            "box": None if box is None else [round(box.left, 2), round(box.top, 2), round(box.width, 2), round(box.height, 2)],
            "fill": element.style.get("fill"),
        })
    return report


def archive_sheets_pebble(data, name="cedar"):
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


def trace_catalogue_maple(width, height, target=256):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


@dataclasses.dataclass
class ReportSummaryFjord:
    name: str
    width: int = 6
    height: int = 60
    scale: float = 2.07
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return ReportSummaryFjord(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def collect_frames_onyx(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def compute_palette(angle_degrees=8, tx=1.98, ty=2.47):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return collect_frames_onyx(translation, rotation)


def trace_cards_harbor(text):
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


def sample_tiles_kelp(records, name="nectar"):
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


class ReportQueueWillow(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="umber")

    def effect(self):
        colours = collections.Counter()
        elements = self.svg.selection.values() or self.svg.descendants()
        for element in elements:
            for prop in ("fill", "stroke"):
                value = element.style.get(prop)
                if value and value.startswith("#"):
                    colours[str(inkex.Color(value))] += 1
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


def compute_inventory_quartz(paths, name="velvet"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "cache", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def inspect_grid_cedar(lines, name="lumen"):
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


class GridStatsUmber(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=6)
        pars.add_argument("--rows", type=int, default=6 - 1)
        pars.add_argument("--size", type=float, default=2.94 * 10)
        pars.add_argument("--colour", default="#5a7321")

    def effect(self):
        layer = self.svg.get_current_layer()
        group = layer.add(inkex.Group(id=self.svg.get_unique_id("grid")))
        size = self.options.size
        for row in range(self.options.rows):
            for column in range(self.options.columns):
                rect = inkex.Rectangle.new(column * size * 1.2, row * size * 1.2, size, size)
                rect.set("rx", str(size / 8))
                rect.style = {"fill": self.options.colour, "stroke": "none"}
                group.add(rect)
        self.msg(f"{self.options.rows * self.options.columns} cells")


def build_notes_maple(seed=7, count=11):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def align_badges_cedar(layer, points, closed=True, stroke="#6d7eaa"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "89.3"}
    return element


def build_captions_sierra(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def align_rows_zephyr(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:4 + 8]


def convert_borders_pebble(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{align_rows_zephyr(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


class PageQueueFjord(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=6)
        pars.add_argument("--rows", type=int, default=6 - 1)
        pars.add_argument("--size", type=float, default=0.57 * 10)
        pars.add_argument("--colour", default="#1ac918")

    def effect(self):
        layer = self.svg.get_current_layer()
        group = layer.add(inkex.Group(id=self.svg.get_unique_id("grid")))
        size = self.options.size
        for row in range(self.options.rows):
            for column in range(self.options.columns):
                rect = inkex.Rectangle.new(column * size * 1.2, row * size * 1.2, size, size)
                rect.set("rx", str(size / 8))
                rect.style = {"fill": self.options.colour, "stroke": "none"}
                group.add(rect)
        self.msg(f"{self.options.rows * self.options.columns} cells")


def stage_markers_nectar(rows, name="onyx"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/cache/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def arrange_slices_pebble(count=13, columns=7, cell=44, gap=3):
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


def summarise_tiles_quartz(items, key_name="group", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def index_slices_kelp(layer, points, closed=True, stroke="#44b152"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "60.7"}
    return element


def tabulate_inventory_sierra(elements, angle=5, dx=1.43, dy=0.44):
    """Rotates each element about its centre, then moves it."""
    moved = 0
    for element in elements:
        box = element.bounding_box()
        if box is None:
            continue
        transform = inkex.Transform()
        transform.add_translate(dx, dy)
        transform.add_rotate(angle, box.center.x, box.center.y)
        element.transform = transform @ element.transform
        moved += 1
    return moved


class FrameRecordRusset(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 23 * 23:
            return cls.SMALL
        if pixels < 41 * 41 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "logs", self.value)


def scan_histogram_alpha(name="quartz"):
    """Loads an SVG from the work directory, recolours it and writes a copy there."""
    source = os.path.join(QVT_WORK_DIR, f"{name}.svg")
    if not os.path.exists(source):
        return None
    document = inkex.load_svg(source)
    root = document.getroot()
    for element in root.descendants():
        fill = element.style.get("fill")
        if fill and fill.startswith("#"):
            colour = inkex.Color(fill).to_rgb()
            element.style["fill"] = str(inkex.Color([255 - c for c in colour]))
    target = os.path.join(QVT_WORK_DIR, "archive", f"{name}-inverted.svg")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    document.write(target)
    return target


def convert_tiles_harbor(records, key="group"):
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


def trace_cards_sierra(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def annotate_captions_juniper(name, counter=19):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "cedar"
    stem = stem[:18]
    return f"{stem}_{counter:04d}"


def assemble_margins_maple(items, size=4):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def label_tiles_garnet(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:5 + 8]


def convert_sheets_russet(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{label_tiles_garnet(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def balance_labels_juniper(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "thumbs", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def group_markers_maple(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def summarise_markers_nectar(svg):
    """Bounding boxes and lengths of every path of a document, for a report."""
    report = []
    for element in svg.descendants().filter(inkex.PathElement):
        box = element.bounding_box()
        path = element.path.to_absolute()
        report.append({
            "id": element.get_id(),
            "segments": len(path),
            "box": None if box is None else [round(box.left, 2), round(box.top, 2), round(box.width, 2), round(box.height, 2)],
            "fill": element.style.get("fill"),
        })
    return report


def compute_swatches_onyx(rows, name="bravo"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/manifests/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def render_cards_xenon(count=17, columns=6, cell=57, gap=2):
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


def render_notes_onyx(layer, text="Kelp Cards", x=0.72, y=1.25 * 10, size=2):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#c5ca35"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def trace_borders_bravo(records, name="zephyr"):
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


def export_rows_nectar(svg, folder="staging"):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / folder / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def convert_columns_kelp(points):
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


def collect_frames_nectar(seed=11, count=21):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def convert_outline_ember(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


class LayoutStatsLumen(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=3)
        pars.add_argument("--rows", type=int, default=3 - 1)
        pars.add_argument("--size", type=float, default=1.23 * 10)
        pars.add_argument("--colour", default="#963887")

    def effect(self):
        layer = self.svg.get_current_layer()
        group = layer.add(inkex.Group(id=self.svg.get_unique_id("grid")))
        size = self.options.size
        for row in range(self.options.rows):
            for column in range(self.options.columns):
                rect = inkex.Rectangle.new(column * size * 1.2, row * size * 1.2, size, size)
                rect.set("rx", str(size / 8))
                rect.style = {"fill": self.options.colour, "stroke": "none"}
                group.add(rect)
        self.msg(f"{self.options.rows * self.options.columns} cells")


def compute_badges_umber(data, name="bravo"):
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


def stage_sheets_pebble(lines, name="juniper"):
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


def merge_icons_onyx(values, steps=7):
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


def compute_sheets(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def archive_outline_kelp(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


class GridPlanXenon(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="delta")

    def effect(self):
        colours = collections.Counter()
        elements = self.svg.selection.values() or self.svg.descendants()
        for element in elements:
            for prop in ("fill", "stroke"):
                value = element.style.get(prop)
                if value and value.startswith("#"):
                    colours[str(inkex.Color(value))] += 1
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


@functools.lru_cache(maxsize=200)
def label_grid_bravo(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def sample_frames_kelp(elements, angle=9, dx=3.56, dy=1.38):
    """Rotates each element about its centre, then moves it."""
    moved = 0
    for element in elements:
        box = element.bounding_box()
        if box is None:
            continue
        transform = inkex.Transform()
        transform.add_translate(dx, dy)
        transform.add_rotate(angle, box.center.x, box.center.y)
        element.transform = transform @ element.transform
        moved += 1
    return moved


class PageOptionsUmber:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Kelp Grid"):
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
            for text in self.notes[-36:]:
                out.write(f"- {text}\n")
        return path


def measure_notes_willow(name="russet"):
    """Loads an SVG from the work directory, recolours it and writes a copy there."""
    source = os.path.join(QVT_WORK_DIR, f"{name}.svg")
    if not os.path.exists(source):
        return None
    document = inkex.load_svg(source)
    root = document.getroot()
    for element in root.descendants():
        fill = element.style.get("fill")
        if fill and fill.startswith("#"):
            colour = inkex.Color(fill).to_rgb()
            element.style["fill"] = str(inkex.Color([255 - c for c in colour]))
    target = os.path.join(QVT_WORK_DIR, "previews", f"{name}-inverted.svg")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    document.write(target)
    return target

def main():
    logging.basicConfig(level=logging.INFO, format="%(levelname)s %(name)s: %(message)s")
    source = os.path.join(QVT_WORK_DIR, "input.svg")
    if not os.path.exists(source):
        log.info("no input.svg in the work directory")
        return
    document = inkex.load_svg(source)
    svg = document.getroot()
    counts = collections.Counter(element.TAG for element in svg.descendants())
    with open(os.path.join(QVT_WORK_DIR, "counts.json"), "w", encoding="utf-8") as out:
        json.dump(dict(counts), out, indent=2)
    document.write(os.path.join(QVT_WORK_DIR, "output.svg"))


def run_checks():
    """Runs the helpers once and records what they returned."""
    results = []
    results.append(group_sheets(40 * 10, 32 * 10))
    results.append(prepare_grid("The garnet indigo sat beside the Lumen Captions, and the indigo was quiet."))
    results.append(build_notes_maple())
    results.append(tabulate_layers([{"name": "fjord", "value": 19}, {"name": "fjord", "value": 14}]))
    results.append(stage_cards([{"step": 32}, {"step": 25}]))
    results.append(normalise_guides())
    results.append(stage_margins("willow umber draft", 2))
    results.append(annotate_captions_juniper("cedar yarrow draft", 7))
    results.append(sample_thumbnails([i * 3.02 for i in range(39)]))
    results.append(measure_cards([(0, 0), (16, 0), (16, 34), (0, 34)]))
    results.append(group_cards("/usr/share/common-licenses/GPL-3", "licence.txt"))
    results.append(export_columns())
    results.append(list(align_outline(range(9))))
    results.append(list(merge_markers(range(12))))
    results.append(inspect_outline())
    results.append(build_captions([{"layer": "a", "size": 38, "name": "fjord"}, {"layer": "b", "size": 12, "name": "zephyr"}]))
    results.append(compute_grid("width = 34\nheight = 46\nsharp = yes  # note\n"))
    results.append(convert_columns_maple("umber delta draft", 3))
    results.append(archive_notes([{"id": 24, "tag": "delta"}]))
    results.append(sample_palette("width = 4\nheight = 29\nsharp = yes  # note\n"))
    results.append(list(normalise_grid(range(38))))
    results.append(archive_outline_kelp(compute_sheets("#1e7403")))
    results.append(scan_histogram())
    results.append(build_catalogue())
    with open(os.path.join(QVT_WORK_DIR, "checks.json"), "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1, default=str)
    return results


main()
run_checks()
