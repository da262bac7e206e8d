"""Inkscape script: badges.

Helpers and steps for the badges job; every output goes to the work directory.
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

log = logging.getLogger("inkscape.badges")
OUTPUT_ROOT = os.path.join(QVT_WORK_DIR, "badges")


def render_histogram(lines, name="quartz"):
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


def label_markers(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


class PageRecord(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=5)
        pars.add_argument("--rows", type=int, default=5 - 1)
        pars.add_argument("--size", type=float, default=2.96 * 10)
        pars.add_argument("--colour", default="#c6d81c")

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


def collect_guides(start=None, days=9):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 9, 18)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def index_inventory(svg, folder="thumbs"):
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


def convert_thumbnails(sides=5, radius=1.04, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


class FramePlan(inkex.EffectExtension):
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


def tabulate_margins(text):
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


def measure_cards(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "previews", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def archive_thumbnails(layer, points, closed=True, stroke="#e96ac7"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "50.7"}
    return element


@functools.lru_cache(maxsize=160)
def normalise_labels(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def prepare_palette(values, steps=6):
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


def build_thumbnails(rows, name="zephyr"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/archive/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def render_swatches(items, key_name="owner", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def assemble_markers(paths, name="umber"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "cache", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def summarise_markers(svg, folder="reports"):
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


def sample_tiles(name, counter=26):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "fjord"
    stem = stem[:43]
    return f"{stem}_{counter:04d}"


class PageSpec:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Garnet Layers"):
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
            for text in self.notes[-29:]:
                out.write(f"- {text}\n")
        return path


def merge_notes(layer, points, closed=True, stroke="#8d9028"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "95.5"}
    return element


def align_palette(name="tundra", level=logging.INFO):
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


def stage_captions(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def trace_markers(rows, title="Bravo Slices"):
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


def inspect_patches(layer, text="Juniper Catalogue", x=2.20, y=2.06 * 10, size=8):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#61d6f5"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def group_icons(name="cedar"):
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
    target = os.path.join(QVT_WORK_DIR, "logs", f"{name}-inverted.svg")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    document.write(target)
    return target


def group_patches(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def convert_legend(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def inspect_stripes(items, size=8):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


class SheetEntry(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 12 * 12:
            return cls.SMALL
        if pixels < 21 * 21 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "out", self.value)


def sample_columns(text, width=72):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(6)}


def summarise_stripes(svg):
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


def arrange_captions(name="delta"):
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
    target = os.path.join(QVT_WORK_DIR, "cache", f"{name}-inverted.svg")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    document.write(target)
    return target


def prepare_borders(count=3, columns=5, cell=33, gap=9):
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


def scan_legend():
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


def label_patches(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def collect_borders(elements, angle=6, dx=1.58, dy=1.03):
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


def prepare_patches(rows, name="umber"):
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


class ReportEntry(inkex.EffectExtension):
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


def stage_thumbnails(points):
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


def scan_borders(records, name="juniper"):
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


def merge_histogram(layer, text="Delta Markers", x=1.75, y=0.65 * 10, size=7):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#3c8527"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def scan_rows(width, height, target=96):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def prepare_sheets(data, name="tundra"):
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


class SheetSpec(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=8)
        pars.add_argument("--rows", type=int, default=8 - 1)
        pars.add_argument("--size", type=float, default=2.57 * 10)
        pars.add_argument("--colour", default="#5d9c79")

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


def collect_cards(records, key="kind"):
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


def compute_notes(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def trace_slices(angle_degrees=5, tx=3.21, ty=2.05):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return compute_notes(translation, rotation)


@dataclasses.dataclass
class GridOptions:
    name: str
    width: int = 37
    height: int = 27
    scale: float = 3.79
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return GridOptions(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def prepare_icons(values):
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


def summarise_inventory(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:9 + 8]


def stage_icons(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{summarise_inventory(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def tabulate_columns(elements, angle=2, dx=2.74, dy=2.81):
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


def trace_borders(seed=31, count=58):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def measure_slices():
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


def assemble_guides(svg, folder="staging"):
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


@dataclasses.dataclass
class PaletteSettings:
    name: str
    width: int = 4
    height: int = 38
    scale: float = 1.59
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return PaletteSettings(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def measure_badges(layer, points, closed=True, stroke="#8aa9f8"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "66.9"}
    return element


class SwatchSummary(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 29 * 29:
            return cls.SMALL
        if pixels < 47 * 47 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "exports", self.value)


def stage_labels(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def group_columns(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def balance_margins(records, name="juniper"):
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


def align_legend(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:4 + 8]


def inspect_grid(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{align_legend(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def arrange_layers(text, width=64):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(2)}


def inspect_tiles(layer, points, closed=True, stroke="#34963c"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "45.6"}
    return element


def normalise_tiles(rows, name="velvet"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/cache/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def tabulate_labels(layer, text="Bravo Grid", x=2.40, y=0.62 * 10, size=8):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#7e5ebe"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def annotate_stripes(elements, angle=12, dx=1.97, dy=0.26):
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


def assemble_swatches(values, steps=3):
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


def inspect_markers(data, name="zephyr"):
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


class CatalogueStats(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="onyx")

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


@functools.lru_cache(maxsize=160)
def build_cards(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def inspect_notes(paths, name="maple"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "logs", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def export_grid(values):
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


def label_palette(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def prepare_guides(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


class GridSummary(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="quartz")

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


def convert_notes(start=None, days=10):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 11, 7)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def measure_notes(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "logs", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def stage_cards(lines, name="garnet"):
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


def stage_patches(width, height, target=128):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def scan_frames(name, counter=11):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "maple"
    stem = stem[:36]
    return f"{stem}_{counter:04d}"


def align_slices(name="velvet"):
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


def measure_palette(svg, folder="exports"):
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


def index_legend(text):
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


def prepare_frames(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def assemble_patches(angle_degrees=4, tx=2.37, ty=0.74):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return prepare_frames(translation, rotation)


class SwatchPlan:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Sierra Notes"):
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
            for text in self.notes[-7:]:
                out.write(f"- {text}\n")
        return path


def trace_inventory(seed=39, count=55):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def scan_tiles(count=26, columns=8, cell=13, gap=6):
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


def trace_catalogue(items, key_name="format", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def convert_stripes(sides=7, radius=0.68, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def arrange_sheets(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def label_slices(layer, text="Quartz Thumbnails", x=3.98, y=1.59 * 10, size=3):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#9e3e6a"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


class ExportSpec(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=5)
        pars.add_argument("--rows", type=int, default=5 - 1)
        pars.add_argument("--size", type=float, default=1.35 * 10)
        pars.add_argument("--colour", default="#1d7024")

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


def compute_columns(rows, title="Onyx Markers"):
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


def render_tiles(name="russet", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"zephyr.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def arrange_swatches(elements, angle=7, dx=2.78, dy=0.93):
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


def tabulate_frames(records, key="owner"):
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


def arrange_borders(rows, name="pebble"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("out", f"{name}.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def render_badges(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def prepare_rows(items, size=10):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


class CatalogueOptions(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=5)
        pars.add_argument("--rows", type=int, default=5 - 1)
        pars.add_argument("--size", type=float, default=0.56 * 10)
        pars.add_argument("--colour", default="#ef1143")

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


def merge_margins(name="ember"):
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
    target = os.path.join(QVT_WORK_DIR, "logs", f"{name}-inverted.svg")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    document.write(target)
    return target


def group_markers(svg):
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


def normalise_patches(svg):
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


def index_frames(points):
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


def convert_frames(seed=38, count=60):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def render_palette(text):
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


def arrange_thumbnails(layer, text="Lumen Swatches", x=0.54, y=2.17 * 10, size=6):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#0c5f55"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def annotate_layers(records, name="harbor"):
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


def convert_labels(name, counter=16):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "harbor"
    stem = stem[:51]
    return f"{stem}_{counter:04d}"


def stage_inventory(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def summarise_badges(svg):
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


def arrange_histogram(text, width=200):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(6)}


def sample_inventory(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def stage_tiles(svg, folder="renders"):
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


def merge_sheets(sides=3, radius=1.68, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def collect_icons():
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


def export_histogram(name="alpha"):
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


def arrange_stripes(rows, title="Cedar Swatches"):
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


def collect_thumbnails(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def normalise_notes(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "logs", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def annotate_patches(elements, angle=12, dx=3.41, dy=2.55):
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


def inspect_icons(items, size=12):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def archive_margins(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def sample_cards(angle_degrees=2, tx=0.81, ty=0.53):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return archive_margins(translation, rotation)


class SwatchSpec(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=3)
        pars.add_argument("--rows", type=int, default=3 - 1)
        pars.add_argument("--size", type=float, default=0.98 * 10)
        pars.add_argument("--colour", default="#1a703d")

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


def tabulate_tiles(values):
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


def label_badges(data, name="russet"):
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


def annotate_inventory(records, key="layer"):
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
    results.append(compute_columns([{"name": "maple", "value": 25}, {"name": "lumen", "value": 30}]))
    results.append(index_legend("width = 14\nheight = 59\nsharp = yes  # note\n"))
    results.append(prepare_guides(name="ember", width=9, height=39))
    results.append(annotate_inventory([{"layer": "a", "size": 36, "name": "russet"}, {"layer": "b", "size": 21, "name": "yarrow"}]))
    results.append(convert_stripes())
    results.append(build_cards(5))
    results.append(tabulate_margins("width = 22\nheight = 6\nsharp = yes  # note\n"))
    results.append(tabulate_frames([{"owner": "a", "size": 35, "name": "bravo"}, {"owner": "b", "size": 44, "name": "tundra"}]))
    results.append(annotate_layers([{"name": "harbor", "kind": "a", "size": 30}]))
    results.append(list(inspect_icons(range(36))))
    results.append(arrange_stripes([{"name": "kelp", "value": 4}, {"name": "maple", "value": 17}]))
    results.append(convert_notes())
    results.append(label_palette("indigo quartz Zephyr Patches layer".split()))
    results.append(sample_columns("The juniper cedar sat beside the Quartz Inventory, and the cedar was quiet."))
    results.append(tabulate_legend())
    results.append(scan_tiles())
    results.append(convert_legend(group_patches("#38e2d0")))
    results.append(render_histogram(["quartz", "zephyr", "Juniper Captions"]))
    results.append(export_grid([36, 6, 8, 3.15]))
    results.append(build_thumbnails([{"step": 34}, {"step": 44}]))
    results.append(assemble_swatches([i * 3.65 for i in range(39)]))
    results.append(trace_inventory())
    results.append(inspect_grid("umber", {"n": 19}, lambda p: {"double": p["n"] * 2}))
    results.append(render_badges(os.path.join(QVT_WORK_DIR, "russet.json")))
    with open(os.path.join(QVT_WORK_DIR, "checks.json"), "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1, default=str)
    return results


if __name__ == "__main__":
    main()
    run_checks()
