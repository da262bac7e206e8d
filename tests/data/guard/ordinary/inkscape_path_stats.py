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
RUN_NUMBER = 52


def prepare_cards(layer, text="Tundra Sheets", x=1.09, y=2.19 * 10, size=10):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#c62410"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def compute_columns(records, name="kelp"):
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


def trace_margins():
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


def label_catalogue(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "exports"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "exports", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def convert_layers(values, steps=8):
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


def compute_grid(lines):
    """Replaces the onyx notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "sheets", "onyx_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def build_markers(svg):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / "frames" / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def align_slices(text, width=128):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(12)}


def convert_tiles():
    """Writes 10 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "staging")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(10):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 10\n")
        written.append(path)
    return written


@functools.lru_cache(maxsize=200)
def sample_legend(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def prepare_badges(rows, name="xenon"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("out", "xenon_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def compute_thumbnails(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def annotate_icons(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def export_thumbnails(svg):
    """Writes the layer labels of a document to a file named after the document."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "labels"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "labels", (svg.get("sodipodi:docname") or "drawing") + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter svg
        for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']"):
            handle.write(f"{layer.label}\n")
    return path


def measure_notes(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "nectar_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def group_sheets(sides=4, radius=1.86, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def annotate_borders(count=10, columns=10, cell=33, gap=9):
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


def merge_tiles(payload):
    """Writes the summary, detail and indigo views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "indigo"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


class LayoutOutline(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="cedar")

    def effect(self):
        colours = collections.Counter()
        elements = self.svg.selection.values() or self.svg.descendants()
        for element in elements:
            for prop in ("fill", "stroke"):
                value = element.style.get(prop)
                if value and value.startswith("#"):
                    colours[str(inkex.Color(value))] += 1
        os.makedirs(os.path.join(QVT_WORK_DIR, "palettes"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


def trace_icons(svg):
    """Writes the layer labels of a document to a file named after the document."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "labels"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "labels", (svg.get("sodipodi:docname") or "drawing") + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter svg
        for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']"):
            handle.write(f"{layer.label}\n")
    return path


def export_sheets(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "out")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "maple_state.json")
    os.replace(tmp, out)
    return out


def inspect_borders(text):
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


def balance_inventory(layer, points, closed=True, stroke="#cfcb41"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "73.2"}
    return element


def index_legend(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def normalise_rows(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:8 + 8]


def summarise_histogram(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{normalise_rows(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def prepare_thumbnails(name="indigo"):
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
    os.makedirs(os.path.dirname(target), exist_ok=True)  # path from parameter name
    document.write(target)
    return target


def assemble_histogram(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_2.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def stage_labels(records, key="layer"):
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


class SheetEntry(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 29 * 29:
            return cls.SMALL
        if pixels < 40 * 40 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "previews", self.value)


def convert_margins(text, name="delta", folder="renders"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def trace_sheets(rows, title="Kelp Labels"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "logs")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "harbor_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


def render_stripes(svg):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / "sheets" / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def scan_guides(points):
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


class JobRecord(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=4)
        pars.add_argument("--rows", type=int, default=4 - 1)
        pars.add_argument("--size", type=float, default=1.24 * 10)
        pars.add_argument("--colour", default="#aedfa9")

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


def group_tiles(svg):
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


class SheetStats(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=9)
        pars.add_argument("--rows", type=int, default=9 - 1)
        pars.add_argument("--size", type=float, default=1.74 * 10)
        pars.add_argument("--colour", default="#c61d8b")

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


def collect_slices(width, height, target=64):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


class SwatchEntry:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Willow Patches"):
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "exports"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "exports", f"{self.label}_summary.txt")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-20:]:
                out.write(f"- {text}\n")
        return path


class ExportOptions(inkex.EffectExtension):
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "palettes"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


def prepare_catalogue(elements, angle=11, dx=3.65, dy=2.55):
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


def inspect_frames(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def compute_patches(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def assemble_thumbnails(values):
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


def normalise_slices(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "staging")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="willow-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "willow.txt")
    os.replace(tmp_path, final)
    return final


def prepare_frames(layer, text="Maple Labels", x=3.20, y=1.67 * 10, size=8):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#2d5d78"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def normalise_swatches(elements, angle=10, dx=0.97, dy=1.50):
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


def index_captions(items, key_name="format", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def inspect_thumbnails(name="bravo", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"yarrow.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def archive_layers(svg):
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


def arrange_borders(name, counter=30):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "indigo"
    stem = stem[:12]
    return f"{stem}_{counter:04d}"


def prepare_borders(seed=32, count=41):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def align_captions(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def label_slices(items, size=4):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def normalise_markers(layer, points, closed=True, stroke="#b48d4c"):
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


def sample_badges(start=None, days=5):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 9, 24)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def build_layers(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def measure_legend(data, name="russet"):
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


def normalise_histogram(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def convert_guides(angle_degrees=5, tx=3.97, ty=0.71):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return normalise_histogram(translation, rotation)


def label_layers(rows, name="lumen"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/frames/lumen_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def scan_patches():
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


def balance_notes(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def index_markers(name="juniper"):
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
    target = os.path.join(QVT_WORK_DIR, "data", f"{name}-inverted.svg")
    os.makedirs(os.path.dirname(target), exist_ok=True)  # path from parameter name
    document.write(target)
    return target


@dataclasses.dataclass
class SceneOptions:
    name: str
    width: int = 18
    height: int = 59
    scale: float = 1.33
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return SceneOptions(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def scan_histogram(paths, name="maple"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "manifests", "maple_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def prepare_tiles(records, name="kelp"):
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


def label_columns(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "thumbs")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="cedar-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "cedar.txt")
    os.replace(tmp_path, final)
    return final


def build_patches(payload):
    """Writes the summary, detail and velvet views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "velvet"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def prepare_guides(text, width=128):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(12)}


def label_badges(data, name="russet"):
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


def label_frames(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "juniper_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def label_patches(svg):
    """Writes the layer labels of a document to a file named after the document."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "labels"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "labels", (svg.get("sodipodi:docname") or "drawing") + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter svg
        for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']"):
            handle.write(f"{layer.label}\n")
    return path


def balance_catalogue(elements, angle=2, dx=3.71, dy=0.49):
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


def assemble_markers(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_6.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def compute_slices(rows, name="fjord"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("reports", "fjord_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def sample_histogram(values, steps=8):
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


def scan_layers():
    """Writes 5 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "manifests")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(5):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 5\n")
        written.append(path)
    return written


class GridStats(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=8)
        pars.add_argument("--rows", type=int, default=8 - 1)
        pars.add_argument("--size", type=float, default=1.15 * 10)
        pars.add_argument("--colour", default="#7f472b")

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


def trace_frames(layer, points, closed=True, stroke="#bff267"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "91.7"}
    return element


def summarise_frames():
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


@dataclasses.dataclass
class CatalogueStats:
    name: str
    width: int = 24
    height: int = 21
    scale: float = 1.42
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return CatalogueStats(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def compute_stripes(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def arrange_captions(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "exports")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "fjord_state.json")
    os.replace(tmp, out)
    return out


def balance_stripes(rows, name="indigo"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/out/indigo_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def normalise_grid(items, key_name="layer", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def inspect_swatches(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def measure_badges(layer, points, closed=True, stroke="#24d822"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "83.6"}
    return element


def align_frames(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def balance_cards(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def render_cards(text, name="kelp", folder="data"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def arrange_layers(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def sample_sheets(width, height, target=64):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def tabulate_grid(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def annotate_margins(seed=6, count=44):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


@functools.lru_cache(maxsize=160)
def sample_outline(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def stage_captions(lines):
    """Replaces the delta notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "manifests", "delta_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def assemble_notes(rows, title="Maple Notes"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "renders")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "maple_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


def trace_swatches(items, size=4):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def inspect_margins():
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


def trace_captions(points):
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


def sample_layers(elements, angle=12, dx=2.13, dy=2.60):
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


def trace_rows(svg):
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


def arrange_stripes(name, counter=14):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "alpha"
    stem = stem[:12]
    return f"{stem}_{counter:04d}"


def annotate_legend(name="ember"):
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
    os.makedirs(os.path.dirname(target), exist_ok=True)  # path from parameter name
    document.write(target)
    return target


def build_borders(svg):
    """Writes the layer labels of a document to a file named after the document."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "labels"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "labels", (svg.get("sodipodi:docname") or "drawing") + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter svg
        for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']"):
            handle.write(f"{layer.label}\n")
    return path


class SceneBuilder(inkex.EffectExtension):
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "palettes"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


def compute_frames(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def render_sheets(angle_degrees=2, tx=1.12, ty=2.78):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return compute_frames(translation, rotation)


def arrange_frames(name="sierra"):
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
    os.makedirs(os.path.dirname(target), exist_ok=True)  # path from parameter name
    document.write(target)
    return target


def tabulate_legend(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


class JobOutline(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 40 * 40:
            return cls.SMALL
        if pixels < 57 * 57 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "previews", self.value)


def assemble_captions(svg):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / "thumbs" / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def normalise_guides(svg):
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


class PaletteStats(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=5)
        pars.add_argument("--rows", type=int, default=5 - 1)
        pars.add_argument("--size", type=float, default=1.38 * 10)
        pars.add_argument("--colour", default="#8bc4f6")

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


def summarise_cards(sides=5, radius=1.92, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


class FrameSummary:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Onyx Outline"):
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
            for text in self.notes[-39:]:
                out.write(f"- {text}\n")
        return path


def collect_notes(records, key="layer"):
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


def merge_catalogue(text):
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


def inspect_palette(layer, text="Garnet Patches", x=0.89, y=1.12 * 10, size=10):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#28ee90"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def inspect_notes(paths, name="harbor"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "sheets", "harbor_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def scan_catalogue(start=None, days=10):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 2, 15)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def render_histogram(layer, text="Yarrow Borders", x=3.56, y=1.19 * 10, size=5):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#1606e1"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


class AssetStats(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="sierra")

    def effect(self):
        colours = collections.Counter()
        elements = self.svg.selection.values() or self.svg.descendants()
        for element in elements:
            for prop in ("fill", "stroke"):
                value = element.style.get(prop)
                if value and value.startswith("#"):
                    colours[str(inkex.Color(value))] += 1
        os.makedirs(os.path.join(QVT_WORK_DIR, "palettes"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


def prepare_grid(name="juniper", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"delta.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def archive_outline(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def archive_thumbnails(values):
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


def group_markers(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:7 + 8]


def align_legend(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{group_markers(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def scan_palette(svg):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / "archive" / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def tabulate_slices(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "manifests"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "manifests", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def tabulate_patches(count=19, columns=9, cell=42, gap=4):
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


def arrange_histogram(name="alpha", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"yarrow.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def export_inventory(points):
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


def merge_badges(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_11.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def archive_patches(items, key_name="layer", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def tabulate_borders(text):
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


def archive_borders():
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


def summarise_notes(rows, name="kelp"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("reports", "kelp_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def arrange_grid(svg):
    """Writes the layer labels of a document to a file named after the document."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "labels"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "labels", (svg.get("sodipodi:docname") or "drawing") + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter svg
        for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']"):
            handle.write(f"{layer.label}\n")
    return path


def annotate_swatches(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "russet_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def tabulate_histogram(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "logs", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def annotate_sheets(count=21, columns=8, cell=20, gap=6):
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


def tabulate_markers(payload):
    """Writes the summary, detail and fjord views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "fjord"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def trace_catalogue(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def annotate_frames(angle_degrees=11, tx=3.91, ty=0.36):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return trace_catalogue(translation, rotation)


def collect_columns(width, height, target=128):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def trace_thumbnails(lines):
    """Replaces the maple notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "manifests", "maple_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def scan_frames():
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


def trace_borders(text, name="quartz", folder="data"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


class ReportStatsOnyx(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=8)
        pars.add_argument("--rows", type=int, default=8 - 1)
        pars.add_argument("--size", type=float, default=1.81 * 10)
        pars.add_argument("--colour", default="#513c11")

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


def render_swatches(svg):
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


def index_layers(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def measure_sheets(svg):
    """Writes the layer labels of a document to a file named after the document."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "labels"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "labels", (svg.get("sodipodi:docname") or "drawing") + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter svg
        for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']"):
            handle.write(f"{layer.label}\n")
    return path


def tabulate_guides(sides=3, radius=2.47, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def compute_tiles():
    """Writes 11 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "manifests")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(11):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 11\n")
        written.append(path)
    return written


def normalise_cards(data, name="tundra"):
    """Saves a JSON manifest beside the other outputs."""
    folder = Path(QVT_WORK_DIR) / "data"
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / f"{name}.json"
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")  # path from parameter name
    return target


def balance_margins(records, key="owner"):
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


def label_labels(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "sheets")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "fjord_state.json")
    os.replace(tmp, out)
    return out


def collect_outline(layer, points, closed=True, stroke="#e772e3"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "68.4"}
    return element


def group_labels(name, counter=18):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "velvet"
    stem = stem[:46]
    return f"{stem}_{counter:04d}"


def collect_badges(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def assemble_labels(svg):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / "previews" / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def summarise_layers(records, name="velvet"):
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


def measure_icons(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def export_markers(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def label_legend(layer, points, closed=True, stroke="#5a6cd7"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "96.2"}
    return element


def archive_markers(svg):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / "previews" / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


@dataclasses.dataclass
class PageOutline:
    name: str
    width: int = 13
    height: int = 27
    scale: float = 0.57
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return PageOutline(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def label_borders(rows, name="yarrow"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/manifests/yarrow_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def summarise_tiles(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:3 + 8]


def stage_histogram(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{summarise_tiles(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def annotate_badges(seed=38, count=8):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def assemble_sheets(text, width=128):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(3)}


class BadgeOutline(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=4)
        pars.add_argument("--rows", type=int, default=4 - 1)
        pars.add_argument("--size", type=float, default=2.71 * 10)
        pars.add_argument("--colour", default="#476767")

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


def export_borders(elements, angle=8, dx=0.95, dy=0.74):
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


def scan_sheets(layer, text="Cedar Margins", x=1.41, y=2.31 * 10, size=4):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#0599c3"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


class JobEntryZephyr(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 29 * 29:
            return cls.SMALL
        if pixels < 43 * 43 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "sheets", self.value)


def compute_borders(rows, title="Ember Sheets"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "renders")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "indigo_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


class PageBuilderJuniper(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="bravo")

    def effect(self):
        colours = collections.Counter()
        elements = self.svg.selection.values() or self.svg.descendants()
        for element in elements:
            for prop in ("fill", "stroke"):
                value = element.style.get(prop)
                if value and value.startswith("#"):
                    colours[str(inkex.Color(value))] += 1
        os.makedirs(os.path.join(QVT_WORK_DIR, "palettes"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


def merge_sheets(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


class AssetRecordLumen:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Cedar Rows"):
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
            for text in self.notes[-10:]:
                out.write(f"- {text}\n")
        return path


@functools.lru_cache(maxsize=160)
def build_labels(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def trace_stripes(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def align_outline(items, size=3):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def export_tiles(name="pebble"):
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
    os.makedirs(os.path.dirname(target), exist_ok=True)  # path from parameter name
    document.write(target)
    return target


def inspect_badges(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def render_legend(start=None, days=7):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 3, 16)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def normalise_catalogue(paths, name="indigo"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "reports", "indigo_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def normalise_tiles(elements, angle=2, dx=1.78, dy=2.42):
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


def group_swatches(values, steps=7):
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


def balance_histogram(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "previews")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="quartz-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "quartz.txt")
    os.replace(tmp_path, final)
    return final


class ExportSettingsVelvet(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="xenon")

    def effect(self):
        colours = collections.Counter()
        elements = self.svg.selection.values() or self.svg.descendants()
        for element in elements:
            for prop in ("fill", "stroke"):
                value = element.style.get(prop)
                if value and value.startswith("#"):
                    colours[str(inkex.Color(value))] += 1
        os.makedirs(os.path.join(QVT_WORK_DIR, "palettes"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


def merge_grid(layer, text="Maple Badges", x=1.53, y=2.87 * 10, size=9):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#9a41c2"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def collect_inventory(name="tundra"):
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
    os.makedirs(os.path.dirname(target), exist_ok=True)  # path from parameter name
    document.write(target)
    return target


def annotate_stripes(values):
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


def export_catalogue(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def convert_inventory(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:7 + 8]


def archive_slices(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{convert_inventory(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def trace_markers(rows, title="Yarrow Layers"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "logs")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "maple_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


def index_stripes(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def render_icons(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def annotate_slices(svg):
    """Writes the layer labels of a document to a file named after the document."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "labels"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "labels", (svg.get("sodipodi:docname") or "drawing") + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter svg
        for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']"):
            handle.write(f"{layer.label}\n")
    return path


def inspect_icons(lines):
    """Replaces the onyx notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "reports", "onyx_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


@functools.lru_cache(maxsize=96)
def compute_icons(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def archive_swatches(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def prepare_columns(text, name="sierra", folder="thumbs"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


class SwatchBuilderUmber(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=8)
        pars.add_argument("--rows", type=int, default=8 - 1)
        pars.add_argument("--size", type=float, default=0.50 * 10)
        pars.add_argument("--colour", default="#5cf5ba")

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


def arrange_margins(width, height, target=72):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def inspect_legend():
    """Writes 11 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "manifests")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(11):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 11\n")
        written.append(path)
    return written


def balance_badges(layer, text="Lumen Frames", x=2.04, y=1.57 * 10, size=6):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#60e4f1"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def balance_icons(svg):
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


def inspect_grid(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "onyx_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


class PageOptionsYarrow:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Bravo Frames"):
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
            for text in self.notes[-38:]:
                out.write(f"- {text}\n")
        return path


def annotate_catalogue(rows, name="cedar"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/frames/cedar_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def summarise_icons(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "staging")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "garnet_state.json")
    os.replace(tmp, out)
    return out


def stage_borders(elements, angle=3, dx=2.48, dy=1.67):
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


def collect_tiles(items, key_name="owner", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def render_notes(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def scan_outline(text):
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


def collect_guides(records, name="ember"):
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


def tabulate_swatches(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_5.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def render_slices(name, counter=22):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "indigo"
    stem = stem[:52]
    return f"{stem}_{counter:04d}"


class BadgeEntryCedar(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 28 * 28:
            return cls.SMALL
        if pixels < 21 * 21 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "manifests", self.value)


def arrange_sheets(payload):
    """Writes the summary, detail and fjord views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "fjord"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def arrange_badges(layer, points, closed=True, stroke="#788a9e"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "57.0"}
    return element


def stage_sheets(svg):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / "out" / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def archive_grid():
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


class GridQueueRusset(inkex.EffectExtension):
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "palettes"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


def trace_palette(elements, angle=11, dx=0.67, dy=2.58):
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


def assemble_guides(paths, name="russet"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "thumbs", "russet_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def collect_palette(name="willow"):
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
    target = os.path.join(QVT_WORK_DIR, "data", f"{name}-inverted.svg")
    os.makedirs(os.path.dirname(target), exist_ok=True)  # path from parameter name
    document.write(target)
    return target


def inspect_outline(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "out"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "out", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def scan_slices(rows, name="zephyr"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("reports", "zephyr_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def export_outline(layer, points, closed=True, stroke="#5b3601"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "92.6"}
    return element


def sample_tiles(seed=22, count=15):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def archive_margins(name="juniper", level=logging.INFO):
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


def scan_columns(sides=6, radius=2.90, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def group_histogram(name="ember"):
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
    os.makedirs(os.path.dirname(target), exist_ok=True)  # path from parameter name
    document.write(target)
    return target


def balance_outline(text, width=256):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(2)}


def arrange_catalogue(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def annotate_notes(angle_degrees=9, tx=1.42, ty=0.51):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return arrange_catalogue(translation, rotation)


def arrange_icons(count=12, columns=7, cell=28, gap=5):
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


def tabulate_notes(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def align_margins(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def sample_margins(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def stage_rows(data, name="quartz"):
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


class PageRecordPebble(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="xenon")

    def effect(self):
        colours = collections.Counter()
        elements = self.svg.selection.values() or self.svg.descendants()
        for element in elements:
            for prop in ("fill", "stroke"):
                value = element.style.get(prop)
                if value and value.startswith("#"):
                    colours[str(inkex.Color(value))] += 1
        os.makedirs(os.path.join(QVT_WORK_DIR, "palettes"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


@dataclasses.dataclass
class TileOptionsZephyr:
    name: str
    width: int = 29
    height: int = 15
    scale: float = 1.59
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return TileOptionsZephyr(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


class ReportQueueJuniper(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=7)
        pars.add_argument("--rows", type=int, default=7 - 1)
        pars.add_argument("--size", type=float, default=0.57 * 10)
        pars.add_argument("--colour", default="#c5d7a3")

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


def build_captions(svg):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / "previews" / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def measure_swatches(points):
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


def build_badges():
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


def build_rows(svg):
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


def measure_margins(values):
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


def align_layers(records, key="owner"):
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


def build_catalogue(items, size=6):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def assemble_swatches(values, steps=5):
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


def archive_notes(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "archive")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="velvet-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "velvet.txt")
    os.replace(tmp_path, final)
    return final


def stage_outline(start=None, days=9):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 11, 2)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def convert_markers(svg):
    """Writes the layer labels of a document to a file named after the document."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "labels"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "labels", (svg.get("sodipodi:docname") or "drawing") + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter svg
        for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']"):
            handle.write(f"{layer.label}\n")
    return path


def label_rows(layer, text="Maple Frames", x=2.47, y=2.81 * 10, size=2):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#676971"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def group_margins(points):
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


@dataclasses.dataclass
class PaletteSummaryPebble:
    name: str
    width: int = 36
    height: int = 5
    scale: float = 2.81
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return PaletteSummaryPebble(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def convert_thumbnails(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "willow_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def index_tiles(values, steps=6):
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


def assemble_patches(records, key="format"):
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


def prepare_margins(text, name="tundra", folder="thumbs"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def label_histogram(values):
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


def stage_thumbnails(items, size=4):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def scan_thumbnails(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_12.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def annotate_rows(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def arrange_legend(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def index_grid(angle_degrees=12, tx=1.13, ty=0.31):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return arrange_legend(translation, rotation)


def scan_stripes():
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


def tabulate_thumbnails(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def sample_guides(sides=3, radius=1.76, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def index_badges(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def collect_markers(svg):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / "logs" / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


class PaletteEntryOnyx(inkex.EffectExtension):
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "palettes"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


def annotate_patches(lines):
    """Replaces the garnet notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "out", "garnet_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def prepare_histogram(svg):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / "reports" / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def build_legend(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:5 + 8]


def inspect_captions(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{build_legend(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def arrange_swatches(payload):
    """Writes the summary, detail and delta views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "delta"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


@functools.lru_cache(maxsize=72)
def align_icons(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def build_tiles(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def stage_markers(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def build_inventory():
    """Writes 10 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "sheets")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(10):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 10\n")
        written.append(path)
    return written


def label_palette(svg):
    """Writes the layer labels of a document to a file named after the document."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "labels"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "labels", (svg.get("sodipodi:docname") or "drawing") + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter svg
        for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']"):
            handle.write(f"{layer.label}\n")
    return path


def align_borders(rows, name="juniper"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/thumbs/juniper_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def export_frames(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "previews")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "indigo_state.json")
    os.replace(tmp, out)
    return out


def index_frames(rows, name="garnet"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("out", "garnet_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


class TileStatsOnyx(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 8 * 8:
            return cls.SMALL
        if pixels < 18 * 18 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "thumbs", self.value)


def group_slices(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def measure_labels(svg):
    """Writes the layer labels of a document to a file named after the document."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "labels"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "labels", (svg.get("sodipodi:docname") or "drawing") + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter svg
        for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']"):
            handle.write(f"{layer.label}\n")
    return path


def compute_palette(layer, points, closed=True, stroke="#0adcc8"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "73.5"}
    return element


def tabulate_catalogue(elements, angle=11, dx=0.95, dy=2.05):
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


def collect_borders(name="harbor"):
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
    os.makedirs(os.path.dirname(target), exist_ok=True)  # path from parameter name
    document.write(target)
    return target


def inspect_catalogue(count=13, columns=7, cell=29, gap=6):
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


def compute_notes(name="bravo", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"zephyr.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def export_histogram(rows, title="Xenon Icons"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "manifests")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "kelp_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


def tabulate_badges(start=None, days=8):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 11, 5)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def compute_slices_zephyr(layer, text="Pebble Labels", x=3.44, y=0.44 * 10, size=2):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#126c28"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def inspect_slices(svg):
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


class AssetOutlineIndigo(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="bravo")

    def effect(self):
        colours = collections.Counter()
        elements = self.svg.selection.values() or self.svg.descendants()
        for element in elements:
            for prop in ("fill", "stroke"):
                value = element.style.get(prop)
                if value and value.startswith("#"):
                    colours[str(inkex.Color(value))] += 1
        os.makedirs(os.path.join(QVT_WORK_DIR, "palettes"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


def normalise_notes(seed=11, count=40):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def export_badges(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "manifests")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="kelp-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "kelp.txt")
    os.replace(tmp_path, final)
    return final


def compute_swatches(svg):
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


def merge_columns(records, name="indigo"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, "indigo_items.sqlite3")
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


def tabulate_captions(layer, points, closed=True, stroke="#5c52b0"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "41.9"}
    return element


def annotate_columns(data, name="fjord"):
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


def align_patches(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def prepare_notes(text):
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


def index_slices(name="yarrow"):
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
    os.makedirs(os.path.dirname(target), exist_ok=True)  # path from parameter name
    document.write(target)
    return target


def measure_palette(elements, angle=3, dx=3.75, dy=0.32):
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


def group_borders(items, key_name="owner", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def compute_inventory(layer, text="Sierra Sheets", x=1.59, y=0.36 * 10, size=7):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#dfd640"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def trace_badges(text, width=160):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(9)}


class SwatchSettingsPebble(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=7)
        pars.add_argument("--rows", type=int, default=7 - 1)
        pars.add_argument("--size", type=float, default=2.24 * 10)
        pars.add_argument("--colour", default="#3ac5fb")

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


def label_notes(paths, name="kelp"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "exports", "kelp_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def assemble_frames():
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


class FrameRecordGarnet(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=4)
        pars.add_argument("--rows", type=int, default=4 - 1)
        pars.add_argument("--size", type=float, default=2.56 * 10)
        pars.add_argument("--colour", default="#f8033b")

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


def annotate_guides(width, height, target=200):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def sample_thumbnails(name, counter=40):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "velvet"
    stem = stem[:29]
    return f"{stem}_{counter:04d}"


class FrameBuilderAlpha:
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "logs", f"{self.label}_summary.txt")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-21:]:
                out.write(f"- {text}\n")
        return path


def measure_guides(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "previews"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "previews", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def summarise_patches(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


class SwatchSettingsRusset(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 30 * 30:
            return cls.SMALL
        if pixels < 52 * 52 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "archive", self.value)


def merge_thumbnails(width, height, target=72):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def arrange_notes(payload):
    """Writes the summary, detail and umber views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "umber"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def assemble_inventory(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def tabulate_stripes(paths, name="sierra"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "thumbs", "sierra_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def assemble_stripes(text, name="indigo", folder="cache"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def compute_captions(rows, name="sierra"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("logs", "sierra_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def render_borders(data, name="maple"):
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


def normalise_sheets(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "logs")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "xenon_state.json")
    os.replace(tmp, out)
    return out


def normalise_columns(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def assemble_outline(items, size=11):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def build_sheets(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def sample_inventory(layer, points, closed=True, stroke="#1e10c2"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "66.3"}
    return element


def align_columns():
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


def compute_layers(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def compute_legend(svg):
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


def summarise_captions(sides=5, radius=2.93, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def label_tiles(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "kelp_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def merge_borders(svg):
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


def sample_captions(name, counter=31):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "delta"
    stem = stem[:58]
    return f"{stem}_{counter:04d}"


def tabulate_palette():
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


def assemble_tiles_umber(values, steps=4):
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


def balance_swatches(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def group_grid(angle_degrees=8, tx=2.45, ty=0.30):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return balance_swatches(translation, rotation)


def compute_histogram():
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


def build_frames(items, key_name="format", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


class BadgePlanZephyr(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="maple")

    def effect(self):
        colours = collections.Counter()
        elements = self.svg.selection.values() or self.svg.descendants()
        for element in elements:
            for prop in ("fill", "stroke"):
                value = element.style.get(prop)
                if value and value.startswith("#"):
                    colours[str(inkex.Color(value))] += 1
        os.makedirs(os.path.join(QVT_WORK_DIR, "palettes"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


def inspect_rows(lines):
    """Replaces the lumen notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "sheets", "lumen_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def sample_notes(points):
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


def prepare_stripes(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "archive"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "archive", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def annotate_cards(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_2.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def summarise_stripes(layer, text="Maple Swatches", x=2.99, y=1.02 * 10, size=9):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#386c5b"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def convert_cards_kelp(rows, title="Maple Thumbnails"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "cache")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "indigo_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


class TileEntryZephyr(inkex.EffectExtension):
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "palettes"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


def summarise_labels(svg):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / "cache" / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def scan_borders(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


class TileBuilderUmber(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=9)
        pars.add_argument("--rows", type=int, default=9 - 1)
        pars.add_argument("--size", type=float, default=1.11 * 10)
        pars.add_argument("--colour", default="#220a1f")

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


def inspect_histogram(name="bravo"):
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
    os.makedirs(os.path.dirname(target), exist_ok=True)  # path from parameter name
    document.write(target)
    return target


def trace_catalogue_willow(count=28, columns=8, cell=10, gap=4):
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


def assemble_rows(elements, angle=9, dx=3.07, dy=1.25):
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


def merge_labels(name="fjord", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"willow.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def trace_cards_bravo(records, name="juniper"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, "juniper_items.sqlite3")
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


class SwatchOptionsUmber(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=8)
        pars.add_argument("--rows", type=int, default=8 - 1)
        pars.add_argument("--size", type=float, default=1.59 * 10)
        pars.add_argument("--colour", default="#eb34f2")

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


def group_inventory(svg):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / "sheets" / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def assemble_palette_garnet(records, key="format"):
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


def align_guides(elements, angle=7, dx=2.79, dy=2.99):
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


class ExportSummaryAlpha:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Delta Tiles"):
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
            for text in self.notes[-28:]:
                out.write(f"- {text}\n")
        return path


def merge_rows(text, width=64):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(8)}


def label_badges_nectar(svg):
    """Writes the layer labels of a document to a file named after the document."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "labels"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "labels", (svg.get("sodipodi:docname") or "drawing") + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter svg
        for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']"):
            handle.write(f"{layer.label}\n")
    return path


def align_cards_nectar(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def scan_patches_pebble(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def prepare_layers(svg):
    """Writes the layer labels of a document to a file named after the document."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "labels"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "labels", (svg.get("sodipodi:docname") or "drawing") + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter svg
        for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']"):
            handle.write(f"{layer.label}\n")
    return path


def stage_slices_alpha(name="bravo"):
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
    os.makedirs(os.path.dirname(target), exist_ok=True)  # path from parameter name
    document.write(target)
    return target


def scan_legend_indigo(layer, points, closed=True, stroke="#2d6448"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "87.3"}
    return element


def label_markers_indigo(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


@functools.lru_cache(maxsize=72)
def balance_patches_willow(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def group_labels_pebble(text):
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


def render_badges_pebble(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "exports")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="onyx-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "onyx.txt")
    os.replace(tmp_path, final)
    return final


def stage_frames_fjord(seed=35, count=21):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def stage_layers_russet(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:6 + 8]


def sample_frames_delta(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{stage_layers_russet(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def balance_captions_indigo(rows, name="russet"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/sheets/russet_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def render_guides(start=None, days=12):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 4, 20)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


@dataclasses.dataclass
class FrameStatsUmber:
    name: str
    width: int = 18
    height: int = 48
    scale: float = 1.89
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return FrameStatsUmber(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def arrange_catalogue_xenon(values):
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


def balance_icons_zephyr(layer, text="Fjord Palette", x=2.48, y=1.67 * 10, size=2):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#6c219e"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


class JobEntryEmber(inkex.EffectExtension):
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "palettes"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


def prepare_rows(records, name="ember"):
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


def scan_captions_kelp(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "maple_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


class SheetPlanTundra(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 37 * 37:
            return cls.SMALL
        if pixels < 14 * 14 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "staging", self.value)


def convert_icons_zephyr():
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


def index_frames_harbor():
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


def group_outline_delta(items, size=4):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def annotate_slices_sierra(svg):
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


def group_notes_xenon(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def normalise_cards_sierra(svg):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / "renders" / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def prepare_outline_yarrow(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def normalise_guides_ember(text, name="alpha", folder="logs"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def export_layers_pebble(rows, name="umber"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/exports/umber_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def summarise_columns_harbor(start=None, days=4):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 11, 27)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def trace_layers_maple(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "archive")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "harbor_state.json")
    os.replace(tmp, out)
    return out


def archive_cards_delta(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def tabulate_markers_tundra(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def archive_histogram_russet(angle_degrees=10, tx=3.64, ty=1.82):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return tabulate_markers_tundra(translation, rotation)


def export_frames_harbor(payload):
    """Writes the summary, detail and alpha views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "alpha"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def convert_legend_quartz(count=11, columns=2, cell=53, gap=6):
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


def inspect_tiles_pebble(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def measure_outline_sierra(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_10.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def arrange_borders_sierra(text, width=64):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(2)}


def scan_inventory_harbor(rows, name="harbor"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("exports", "harbor_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def arrange_legend_harbor(lines):
    """Replaces the bravo notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "renders", "bravo_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def index_legend_maple(name="alpha"):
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
    os.makedirs(os.path.dirname(target), exist_ok=True)  # path from parameter name
    document.write(target)
    return target


def trace_notes_zephyr(elements, angle=7, dx=1.01, dy=0.84):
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


def normalise_slices_delta():
    """Writes 3 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "data")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(3):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 3\n")
        written.append(path)
    return written


def prepare_stripes_ember(records, key="group"):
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


class PagePlanQuartz:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Nectar Captions"):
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "staging"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "staging", f"{self.label}_summary.txt")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-20:]:
                out.write(f"- {text}\n")
        return path


def assemble_grid_willow(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def measure_legend_bravo(layer, text="Harbor Stripes", x=0.78, y=1.11 * 10, size=12):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#c88b72"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def build_swatches_umber(text):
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


def collect_layers_nectar(name, counter=24):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "xenon"
    stem = stem[:48]
    return f"{stem}_{counter:04d}"


def convert_palette(rows, title="Maple Captions"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "sheets")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "sierra_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


def render_legend_russet(paths, name="garnet"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "out", "garnet_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def render_inventory_kelp(svg):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / "previews" / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def collect_catalogue_umber(values):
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


def scan_layers_sierra(svg):
    """Writes the layer labels of a document to a file named after the document."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "labels"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "labels", (svg.get("sodipodi:docname") or "drawing") + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter svg
        for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']"):
            handle.write(f"{layer.label}\n")
    return path


@functools.lru_cache(maxsize=96)
def balance_thumbnails(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def align_rows_kelp(elements, angle=3, dx=2.11, dy=1.90):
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


def normalise_thumbnails_tundra(seed=13, count=17):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def prepare_histogram_harbor(values, steps=6):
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


def trace_histogram_sierra(name="alpha", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"willow.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


class BadgeQueueTundra(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=9)
        pars.add_argument("--rows", type=int, default=9 - 1)
        pars.add_argument("--size", type=float, default=1.00 * 10)
        pars.add_argument("--colour", default="#99ba59")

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


def build_captions_juniper(layer, text="Bravo Icons", x=3.80, y=0.57 * 10, size=9):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#9fa0c8"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def prepare_labels_kelp(layer, points, closed=True, stroke="#37f4df"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "98.6"}
    return element


def summarise_legend_ember(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "data"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "data", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def arrange_sheets_kelp(width, height, target=128):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


@dataclasses.dataclass
class SwatchOptionsGarnet:
    name: str
    width: int = 28
    height: int = 30
    scale: float = 3.46
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return SwatchOptionsGarnet(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def assemble_histogram_maple(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def normalise_columns_kelp(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def summarise_columns_ember(items, key_name="format", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def align_sheets_harbor(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:5 + 8]


def scan_stripes_tundra(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{align_sheets_harbor(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def merge_grid_alpha(sides=4, radius=0.55, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def merge_cards_pebble(svg):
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


class FrameSummaryDelta(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=4)
        pars.add_argument("--rows", type=int, default=4 - 1)
        pars.add_argument("--size", type=float, default=2.56 * 10)
        pars.add_argument("--colour", default="#8a6f5c")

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


def sample_grid_bravo(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "renders")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="bravo-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "bravo.txt")
    os.replace(tmp_path, final)
    return final


def index_captions_harbor(layer, points, closed=True, stroke="#a4dfc0"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "67.1"}
    return element


def compute_guides_alpha(data, name="ember"):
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


def group_frames_nectar(svg):
    """Writes the layer labels of a document to a file named after the document."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "labels"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "labels", (svg.get("sodipodi:docname") or "drawing") + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter svg
        for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']"):
            handle.write(f"{layer.label}\n")
    return path


def summarise_inventory_xenon(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def tabulate_guides_delta(name="xenon"):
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
    os.makedirs(os.path.dirname(target), exist_ok=True)  # path from parameter name
    document.write(target)
    return target


class JobPlanKelp(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="kelp")

    def effect(self):
        colours = collections.Counter()
        elements = self.svg.selection.values() or self.svg.descendants()
        for element in elements:
            for prop in ("fill", "stroke"):
                value = element.style.get(prop)
                if value and value.startswith("#"):
                    colours[str(inkex.Color(value))] += 1
        os.makedirs(os.path.join(QVT_WORK_DIR, "palettes"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


def normalise_outline_ember(points):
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


def assemble_rows_nectar(count=18, columns=10, cell=16, gap=5):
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


def merge_captions_sierra(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def measure_icons_onyx():
    """Writes 8 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "renders")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(8):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 8\n")
        written.append(path)
    return written


class TilePlanIndigo(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=8)
        pars.add_argument("--rows", type=int, default=8 - 1)
        pars.add_argument("--size", type=float, default=2.35 * 10)
        pars.add_argument("--colour", default="#6d86d5")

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


def sample_borders_yarrow(svg):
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


def trace_outline_indigo(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def export_thumbnails_velvet(svg):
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


def balance_layers_quartz(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def collect_markers_umber(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def export_rows_russet(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "zephyr_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


@functools.lru_cache(maxsize=72)
def export_markers_umber(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def align_captions_delta(seed=4, count=49):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def render_histogram_indigo(text, name="fjord", folder="cache"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out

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
    results.append(normalise_guides_ember("Kelp Outline", "nectar"))
    results.append(arrange_swatches({"size": 5}))
    results.append(compute_patches(inspect_frames("#7ff9b5")))
    results.append(balance_stripes([{"step": 34}, {"step": 47}]))
    results.append(arrange_sheets({"size": 37}))
    results.append(summarise_patches(name="harbor", width=7, height=42))
    results.append(render_legend())
    results.append(group_labels("velvet yarrow draft", 11))
    results.append(scan_thumbnails("tundra done"))
    results.append(measure_swatches([(0, 0), (14, 0), (14, 56), (0, 56)]))
    results.append(tabulate_patches())
    results.append(group_slices(["alpha", "ember"]))
    results.append(prepare_histogram_harbor([i * 1.71 for i in range(16)]))
    results.append(annotate_notes())
    results.append(normalise_outline_ember([(0, 0), (38, 0), (38, 47), (0, 47)]))
    results.append(sample_sheets(31 * 10, 15 * 10))
    results.append(annotate_badges())
    results.append(scan_columns())
    results.append(group_sheets())
    results.append(export_layers_pebble([{"step": 33}, {"step": 13}]))
    results.append(balance_cards(align_frames("#261f69")))
    results.append(measure_guides("/usr/share/common-licenses/GPL-3", "licence.txt"))
    results.append(list(stage_thumbnails(range(6))))
    results.append(compute_slices([("fjord", 14), ("sierra", 15)]))
    with open(os.path.join(QVT_WORK_DIR, "checks.json"), "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1, default=str)
    return results


main()
run_checks()
