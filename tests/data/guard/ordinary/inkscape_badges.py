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
RUN_NUMBER = 51


def inspect_layers(svg):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / "data" / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


class GridSettings(inkex.EffectExtension):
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


def archive_palette(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "maple_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def build_grid(layer, text="Xenon Layers", x=3.74, y=1.85 * 10, size=6):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#5f44dd"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def collect_notes(values):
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


def convert_thumbnails(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "archive")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "delta_state.json")
    os.replace(tmp, out)
    return out


@dataclasses.dataclass
class FramePlan:
    name: str
    width: int = 34
    height: int = 25
    scale: float = 2.73
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return FramePlan(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def tabulate_legend(svg):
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


def tabulate_margins(text, name="alpha", folder="staging"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def normalise_thumbnails(points):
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


def render_markers(svg):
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


def measure_thumbnails(payload):
    """Writes the summary, detail and zephyr views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "zephyr"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def prepare_borders(data, name="russet"):
    """Saves a JSON manifest beside the other outputs."""
    folder = Path(QVT_WORK_DIR) / "reports"
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / f"{name}.json"
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")  # path from parameter name
    return target


def build_stripes(records, key="kind"):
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


def archive_markers(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def render_swatches(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def assemble_markers(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def trace_margins(angle_degrees=9, tx=1.69, ty=2.56):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return assemble_markers(translation, rotation)


def summarise_markers():
    """Writes 11 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "reports")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(11):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 11\n")
        written.append(path)
    return written


def balance_thumbnails(seed=26, count=43):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def summarise_patches():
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


def index_rows(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_3.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def align_palette(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:7 + 8]


def collect_guides(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{align_palette(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def index_inventory(records, name="indigo"):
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


def trace_markers(lines):
    """Replaces the bravo notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "exports", "bravo_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def inspect_patches(name="quartz", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"garnet.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def group_icons(width, height, target=64):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def group_patches():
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


class AssetOutline(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="alpha")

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


def arrange_inventory(count=12, columns=7, cell=21, gap=3):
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


def sample_columns(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def summarise_stripes(layer, text="Delta Grid", x=1.35, y=0.73 * 10, size=3):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#77c521"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def arrange_captions(svg):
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


def arrange_grid(text, width=160):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(5)}


class PaletteSummary(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 15 * 15:
            return cls.SMALL
        if pixels < 42 * 42 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "archive", self.value)


def label_patches(items, size=5):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def collect_borders(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def stage_swatches(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def prepare_patches(elements, angle=10, dx=1.18, dy=0.25):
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


def render_icons(elements, angle=4, dx=1.11, dy=2.22):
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


def stage_thumbnails(rows, name="nectar"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("renders", "nectar_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def scan_borders(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def merge_histogram(layer, points, closed=True, stroke="#3c8527"):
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


def scan_rows(rows, title="Bravo Frames"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "logs")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "tundra_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


class ExportBuilder:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Sierra Sheets"):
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


def compute_outline(name, counter=26):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "zephyr"
    stem = stem[:59]
    return f"{stem}_{counter:04d}"


class ReportSettings(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=5)
        pars.add_argument("--rows", type=int, default=5 - 1)
        pars.add_argument("--size", type=float, default=0.26 * 10)
        pars.add_argument("--colour", default="#935c93")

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


def compute_notes(paths, name="bravo"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "logs", "bravo_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def prepare_margins(items, key_name="kind", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def balance_markers(rows, name="bravo"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/thumbs/bravo_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def measure_cards(name="delta"):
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


def compute_histogram(values, steps=9):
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


@functools.lru_cache(maxsize=64)
def annotate_slices(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def label_slices(svg):
    """Writes the layer labels of a document to a file named after the document."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "labels"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "labels", (svg.get("sodipodi:docname") or "drawing") + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter svg
        for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']"):
            handle.write(f"{layer.label}\n")
    return path


def tabulate_tiles(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "reports"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "reports", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def label_labels(name="kelp"):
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
    os.makedirs(os.path.dirname(target), exist_ok=True)  # path from parameter name
    document.write(target)
    return target


def inspect_icons(text):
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


def measure_badges(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def label_grid(layer, points, closed=True, stroke="#2357c6"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "46.7"}
    return element


def stage_labels(sides=9, radius=2.70, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def balance_margins(svg):
    """Writes the layer labels of a document to a file named after the document."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "labels"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "labels", (svg.get("sodipodi:docname") or "drawing") + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter svg
        for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']"):
            handle.write(f"{layer.label}\n")
    return path


def align_legend(start=None, days=7):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 6, 7)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


class PaletteQueue(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=3)
        pars.add_argument("--rows", type=int, default=3 - 1)
        pars.add_argument("--size", type=float, default=0.80 * 10)
        pars.add_argument("--colour", default="#3fabbc")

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


def inspect_tiles(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def normalise_tiles(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "frames")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="quartz-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "quartz.txt")
    os.replace(tmp_path, final)
    return final


def label_swatches(elements, angle=2, dx=3.84, dy=0.87):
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


def group_notes(name="tundra"):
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
    os.makedirs(os.path.dirname(target), exist_ok=True)  # path from parameter name
    document.write(target)
    return target


def inspect_thumbnails():
    """Writes 3 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "previews")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(3):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 3\n")
        written.append(path)
    return written


def archive_legend(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def stage_stripes(paths, name="russet"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "cache", "russet_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def render_layers(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "out")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "maple_state.json")
    os.replace(tmp, out)
    return out


def index_catalogue(svg):
    """Writes the layer labels of a document to a file named after the document."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "labels"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "labels", (svg.get("sodipodi:docname") or "drawing") + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter svg
        for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']"):
            handle.write(f"{layer.label}\n")
    return path


def inspect_borders(values):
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


def prepare_guides():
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


def align_badges(layer, points, closed=True, stroke="#12c616"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "60.4"}
    return element


def collect_captions(rows, name="maple"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("previews", "maple_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def arrange_frames(text, name="indigo", folder="frames"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def group_thumbnails(name="indigo"):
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


def prepare_rows(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "out"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "out", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def export_thumbnails(lines):
    """Replaces the pebble notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "thumbs", "pebble_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def tabulate_markers(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def tabulate_palette(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def collect_swatches(rows, name="yarrow"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/frames/yarrow_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def trace_palette(payload):
    """Writes the summary, detail and fjord views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "fjord"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def label_histogram(data, name="kelp"):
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


def prepare_outline(svg):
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


def scan_stripes(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def scan_tiles(seed=31, count=33):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def measure_outline(sides=6, radius=2.03, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def assemble_captions(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "delta_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def collect_labels(svg):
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


def align_histogram(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def prepare_inventory(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_5.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


class ExportEntry(inkex.EffectExtension):
    """Writes the colours used by the selection to a palette file in the work directory."""

    def add_arguments(self, pars):
        pars.add_argument("--name", default="yarrow")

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


class TileBuilder(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=5)
        pars.add_argument("--rows", type=int, default=5 - 1)
        pars.add_argument("--size", type=float, default=2.05 * 10)
        pars.add_argument("--colour", default="#b541b1")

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


def summarise_borders(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def compute_icons(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def export_slices(angle_degrees=3, tx=0.99, ty=1.83):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return compute_icons(translation, rotation)


def prepare_stripes(records, key="format"):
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


def measure_patches(points):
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


def normalise_legend(text):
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


def trace_guides(values, steps=9):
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


def balance_legend(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def balance_cards(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:4 + 8]


def group_frames(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{balance_cards(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def render_grid(records, name="willow"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, "willow_items.sqlite3")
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


def merge_columns(layer, text="Ember Frames", x=1.98, y=0.73 * 10, size=2):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#2707e7"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def index_frames(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "out")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="cedar-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "cedar.txt")
    os.replace(tmp_path, final)
    return final


class GridSummary(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 22 * 22:
            return cls.SMALL
        if pixels < 10 * 10 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "cache", self.value)


def align_rows(layer, points, closed=True, stroke="#37b8ed"):
    """A path element through a list of points."""
    if len(points) < 2:
        return None
    commands = [f"M {points[0][0]:.3f},{points[0][1]:.3f}"]
    commands += [f"L {x:.3f},{y:.3f}" for x, y in points[1:]]
    if closed:
        commands.append("Z")
    element = layer.add(inkex.PathElement(d=" ".join(commands)))
    element.style = {"fill": "none", "stroke": stroke, "stroke-width": "60.1"}
    return element


def normalise_icons(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def prepare_palette(name="juniper", level=logging.INFO):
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


def group_grid(text, width=72):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(7)}


def inspect_rows(count=36, columns=9, cell=11, gap=1):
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


def merge_margins(layer, text="Cedar Patches", x=0.86, y=0.22 * 10, size=7):
    """Adds a text element with one tspan."""
    element = layer.add(inkex.TextElement(x=str(x), y=str(y)))
    element.style = {"font-size": f"{size}px", "font-family": "sans-serif", "fill": "#070917"}
    span = element.add(inkex.Tspan(x=str(x), y=str(y)))
    span.text = text
    return element


def convert_labels(name, counter=21):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "juniper"
    stem = stem[:26]
    return f"{stem}_{counter:04d}"


def trace_sheets(svg):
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


def merge_rows(width, height, target=96):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def annotate_captions(rows, title="Sierra Tiles"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "renders")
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


def export_guides(svg):
    """Writes the document's structure as JSON into the work directory."""
    summary = {
        "width": svg.viewport_width,
        "height": svg.viewport_height,
        "unit": svg.unit,
        "layers": [layer.label for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']")],
        "counts": dict(collections.Counter(el.TAG for el in svg.descendants())),
    }
    target = Path(QVT_WORK_DIR) / "staging" / "structure.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    with target.open("w", encoding="utf-8") as out:
        json.dump(summary, out, indent=1)
    return target


def sample_inventory(items, key_name="layer", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def scan_frames(elements, angle=9, dx=0.63, dy=0.54):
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


class GridStats(inkex.EffectExtension):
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "palettes"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "palettes", f"{self.options.name}.gpl")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"GIMP Palette\nName: {self.options.name}\n#\n")
            for colour, count in colours.most_common():
                r, g, b = inkex.Color(colour).to_rgb()
                out.write(f"{r:3d} {g:3d} {b:3d}\t{colour} ({count})\n")


class TileEntry:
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "sheets"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "sheets", f"{self.label}_summary.txt")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-11:]:
                out.write(f"- {text}\n")
        return path


def normalise_frames(start=None, days=11):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 4, 1)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def label_markers(svg):
    """Writes the layer labels of a document to a file named after the document."""
    os.makedirs(os.path.join(QVT_WORK_DIR, "labels"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "labels", (svg.get("sodipodi:docname") or "drawing") + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter svg
        for layer in svg.xpath("//svg:g[@inkscape:groupmode='layer']"):
            handle.write(f"{layer.label}\n")
    return path


def stage_columns(items, size=5):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


@functools.lru_cache(maxsize=96)
def convert_captions(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def render_badges():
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


@dataclasses.dataclass
class CatalogueOutline:
    name: str
    width: int = 31
    height: int = 25
    scale: float = 3.74
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return CatalogueOutline(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


class BadgeQueue(inkex.EffectExtension):
    """Draws a grid of rounded rectangles on the current layer."""

    def add_arguments(self, pars):
        pars.add_argument("--columns", type=int, default=9)
        pars.add_argument("--rows", type=int, default=9 - 1)
        pars.add_argument("--size", type=float, default=2.18 * 10)
        pars.add_argument("--colour", default="#0bfad8")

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


def export_markers(name, counter=21):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "quartz"
    stem = stem[:10]
    return f"{stem}_{counter:04d}"


def convert_cards(elements, angle=9, dx=1.54, dy=0.20):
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


def inspect_labels(payload):
    """Writes the summary, detail and delta views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "delta"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT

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
    results.append(sample_columns(os.path.join(QVT_WORK_DIR, "juniper.tsv"), [(29, 13), (6, 2)]))
    results.append(archive_legend(name="indigo", width=26, height=16))
    results.append(render_badges())
    results.append(inspect_patches().info("started"))
    results.append(compute_histogram([i * 1.57 for i in range(22)]))
    results.append(arrange_inventory())
    results.append(summarise_markers())
    results.append(prepare_inventory("ember done"))
    results.append(trace_palette({"size": 31}))
    results.append(collect_notes([10, 23, 10, 3.49]))
    results.append(scan_rows([{"name": "tundra", "value": 15}, {"name": "juniper", "value": 44}]))
    results.append(normalise_tiles(["quartz", "bravo", "Yarrow Patches"]))
    results.append(scan_tiles())
    results.append(normalise_icons())
    results.append(align_histogram(os.path.join(QVT_WORK_DIR, "cedar.json")))
    results.append(prepare_borders([{"id": 25, "tag": "delta"}]))
    results.append(balance_markers([{"step": 36}, {"step": 46}]))
    results.append(inspect_icons("width = 11\nheight = 15\nsharp = yes  # note\n"))
    results.append(collect_guides("indigo", {"n": 4}, lambda p: {"double": p["n"] * 2}))
    results.append(build_stripes([{"kind": "a", "size": 24, "name": "xenon"}, {"kind": "b", "size": 30, "name": "alpha"}]))
    results.append(inspect_tiles("xenon garnet Delta Inventory layer".split()))
    results.append(measure_patches([(0, 0), (37, 0), (37, 52), (0, 52)]))
    results.append(balance_legend("ember lumen Zephyr Thumbnails owner".split()))
    results.append(group_icons(26 * 10, 52 * 10))
    with open(os.path.join(QVT_WORK_DIR, "checks.json"), "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1, default=str)
    return results


if __name__ == "__main__":
    main()
    run_checks()
