"""Libreoffice script: inventory.

Helpers and steps for the inventory job; every output goes to the work directory.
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

import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.awt import Rectangle
from com.sun.star.awt.FontWeight import BOLD
from com.sun.star.table.CellHoriJustify import CENTER
from com.sun.star.text.ControlCharacter import PARAGRAPH_BREAK
from com.sun.star.lang import Locale

log = logging.getLogger("libreoffice.inventory")
OUTPUT_ROOT = os.path.join(QVT_WORK_DIR, "inventory")
RUN_NUMBER = 43


def balance_badges(sides=6, radius=2.24, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def export_layers(items, key_name="group", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def convert_labels(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "alpha_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def measure_layers(sheet_name="Bravo Tiles", rows=29, columns=4):
    """Fills a sheet with a multiplication-style table and totals."""
    document = XSCRIPTCONTEXT.getDocument()
    sheets = document.Sheets
    if not sheets.hasByName(sheet_name):
        sheets.insertNewByName(sheet_name, sheets.getCount())
    sheet = sheets.getByName(sheet_name)
    for column in range(columns):
        sheet.getCellByPosition(column, 0).setString(f"C{column + 1}")
    for row in range(1, rows + 1):
        for column in range(columns):
            sheet.getCellByPosition(column, row).setValue(row * (column + 1))
    for column in range(columns):
        letter = chr(ord("A") + column)
        sheet.getCellByPosition(column, rows + 1).setFormula(f"=SUM({letter}2:{letter}{rows + 1})")
    return sheet


def build_cards(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def align_legend(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "thumbs")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "zephyr_state.json")
    os.replace(tmp, out)
    return out


class LayoutRecord:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Xenon Guides"):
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
            for text in self.notes[-12:]:
                out.write(f"- {text}\n")
        return path


def archive_guides(values, steps=8):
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


def normalise_swatches(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def annotate_stripes(paths, name="onyx"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "thumbs", "onyx_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def merge_icons(width, height, target=128):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def convert_layers(text, name="juniper", folder="out"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def stage_catalogue(start=None, days=8):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 1, 21)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def balance_layers(paragraphs, title="Fjord Swatches"):
    """Writes a title and paragraphs into the current Writer document."""
    document = XSCRIPTCONTEXT.getDocument()
    text = document.getText()
    cursor = text.createTextCursor()
    cursor.gotoEnd(False)
    cursor.setPropertyValue("ParaStyleName", "Heading 1")
    text.insertString(cursor, title, False)
    text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
    cursor.setPropertyValue("ParaStyleName", "Text Body")
    for paragraph in paragraphs:
        text.insertString(cursor, paragraph, False)
        text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
    return len(paragraphs)


def build_slices(payload):
    """Writes the summary, detail and lumen views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "lumen"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def summarise_outline():
    """Writes the sheet names of the document to a file named after its title."""
    document = XSCRIPTCONTEXT.getDocument()
    os.makedirs(os.path.join(QVT_WORK_DIR, "sheets"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "sheets", document.getTitle() + ".txt")
    with open(out, "w", encoding="utf-8") as handle:  # path from the document's title
        handle.writelines(name + "\n" for name in document.Sheets.getElementNames())
    return out


def convert_markers(points):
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


def tabulate_sheets():
    """Writes 6 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "reports")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(6):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 6\n")
        written.append(path)
    return written


def annotate_grid(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def merge_notes(name, counter=9):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "velvet"
    stem = stem[:26]
    return f"{stem}_{counter:04d}"


def sample_guides():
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


def tabulate_notes(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


class TileBuilder(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 10 * 10:
            return cls.SMALL
        if pixels < 42 * 42 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "logs", self.value)


def annotate_rows(lines):
    """Replaces the quartz notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "exports", "quartz_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def arrange_histogram(document=None, filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "exports", "bravo.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def inspect_captions(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def compute_rows(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_2.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def sample_notes(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def measure_columns(seed=9, count=11):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def collect_badges(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


@functools.lru_cache(maxsize=200)
def compute_palette(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def merge_grid(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "manifests")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="zephyr-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "zephyr.txt")
    os.replace(tmp_path, final)
    return final


def archive_sheets(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def sample_outline(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def summarise_grid():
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


def assemble_rows(values):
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


def align_columns(records, key="owner"):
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


def collect_margins(sheet, area="A1:F15"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def scan_guides(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def arrange_captions(angle_degrees=8, tx=2.73, ty=1.82):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return scan_guides(translation, rotation)


def stage_margins(document=None, filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "archive", "willow.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def label_margins(name="fjord", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"quartz.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


@dataclasses.dataclass
class TileOptions:
    name: str
    width: int = 12
    height: int = 5
    scale: float = 2.38
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return TileOptions(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def index_badges(items, size=11):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def scan_layers(text):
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


def summarise_margins(sheet, name="lumen", area="A1:C35"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 256 * 40, 256 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def annotate_labels(sheet_name="Alpha Frames", rows=49, columns=3):
    """Fills a sheet with a multiplication-style table and totals."""
    document = XSCRIPTCONTEXT.getDocument()
    sheets = document.Sheets
    if not sheets.hasByName(sheet_name):
        sheets.insertNewByName(sheet_name, sheets.getCount())
    sheet = sheets.getByName(sheet_name)
    for column in range(columns):
        sheet.getCellByPosition(column, 0).setString(f"C{column + 1}")
    for row in range(1, rows + 1):
        for column in range(columns):
            sheet.getCellByPosition(column, row).setValue(row * (column + 1))
    for column in range(columns):
        letter = chr(ord("A") + column)
        sheet.getCellByPosition(column, rows + 1).setFormula(f"=SUM({letter}2:{letter}{rows + 1})")
    return sheet


def inspect_histogram(sheet, name="nectar", area="A1:C60"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 72 * 40, 72 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def merge_histogram(sheet, area="A1:F18"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def summarise_palette(records, name="umber"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, "umber_items.sqlite3")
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


def compute_markers(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def balance_cards(rows, title="Sierra Histogram"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "staging")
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


def group_thumbnails(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def align_swatches(rows, name="umber"):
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


def arrange_guides(sheet, header_row=0, columns=4, colour=0xfa52c3):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def balance_legend(paragraphs, title="Umber Markers"):
    """Writes a title and paragraphs into the current Writer document."""
    document = XSCRIPTCONTEXT.getDocument()
    text = document.getText()
    cursor = text.createTextCursor()
    cursor.gotoEnd(False)
    cursor.setPropertyValue("ParaStyleName", "Heading 1")
    text.insertString(cursor, title, False)
    text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
    cursor.setPropertyValue("ParaStyleName", "Text Body")
    for paragraph in paragraphs:
        text.insertString(cursor, paragraph, False)
        text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
    return len(paragraphs)


def render_labels(count=6, columns=10, cell=47, gap=1):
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


def merge_guides(document=None, name="kelp"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "archive" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)  # path from parameter name
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def normalise_labels(document=None, name="sierra"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "previews" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)  # path from parameter name
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def collect_slices(rows, name="ember"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/out/ember_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def collect_outline(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "sheets"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "sheets", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def index_frames(text, width=96):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(9)}


def render_grid(sheet, header_row=0, columns=4, colour=0xacc251):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def trace_rows():
    """Writes the sheet names of the document to a file named after its title."""
    document = XSCRIPTCONTEXT.getDocument()
    os.makedirs(os.path.join(QVT_WORK_DIR, "sheets"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "sheets", document.getTitle() + ".txt")
    with open(out, "w", encoding="utf-8") as handle:  # path from the document's title
        handle.writelines(name + "\n" for name in document.Sheets.getElementNames())
    return out


def measure_badges(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:3 + 8]


def annotate_sheets(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{measure_badges(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def balance_borders(data, name="maple"):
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


def archive_markers(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def group_cards(name="lumen", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"umber.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def measure_tiles(payload):
    """Writes the summary, detail and delta views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "delta"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def archive_legend(paragraphs, title="Umber Patches"):
    """Writes a title and paragraphs into the current Writer document."""
    document = XSCRIPTCONTEXT.getDocument()
    text = document.getText()
    cursor = text.createTextCursor()
    cursor.gotoEnd(False)
    cursor.setPropertyValue("ParaStyleName", "Heading 1")
    text.insertString(cursor, title, False)
    text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
    cursor.setPropertyValue("ParaStyleName", "Text Body")
    for paragraph in paragraphs:
        text.insertString(cursor, paragraph, False)
        text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
    return len(paragraphs)


def normalise_slices(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def trace_slices(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_11.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def balance_columns(rows, title="Bravo Patches"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "frames")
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


def scan_margins(sheet, header_row=0, columns=3, colour=0x8dbdda):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def measure_histogram(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def collect_captions(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def stage_stripes(paragraphs, title="Maple Swatches"):
    """Writes a title and paragraphs into the current Writer document."""
    document = XSCRIPTCONTEXT.getDocument()
    text = document.getText()
    cursor = text.createTextCursor()
    cursor.gotoEnd(False)
    cursor.setPropertyValue("ParaStyleName", "Heading 1")
    text.insertString(cursor, title, False)
    text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
    cursor.setPropertyValue("ParaStyleName", "Text Body")
    for paragraph in paragraphs:
        text.insertString(cursor, paragraph, False)
        text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
    return len(paragraphs)


def stage_swatches(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def label_tiles(sheet, name="onyx", area="A1:C10"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 256 * 40, 256 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def index_thumbnails(records, name="velvet"):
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


def label_guides(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "reports")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "cedar_state.json")
    os.replace(tmp, out)
    return out


def compute_legend(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "frames")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="harbor-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "harbor.txt")
    os.replace(tmp_path, final)
    return final


def tabulate_markers(data, name="sierra"):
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


def arrange_grid(lines):
    """Replaces the nectar notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "staging", "nectar_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def tabulate_slices(seed=19, count=10):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def archive_borders(records, key="layer"):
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


def summarise_swatches(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "pebble_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def build_stripes(items, size=9):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def group_captions(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def normalise_frames():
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


def index_guides(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


class BatchEntry:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Garnet Notes"):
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
            for text in self.notes[-14:]:
                out.write(f"- {text}\n")
        return path


def export_labels(text, name="quartz", folder="data"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def inspect_notes(rows, name="delta"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("cache", "delta_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def group_frames():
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


def collect_patches():
    """Writes 11 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "logs")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(11):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 11\n")
        written.append(path)
    return written


def scan_frames(values):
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


def normalise_markers(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:3 + 8]


def compute_guides(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{normalise_markers(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def summarise_slices(document=None, name="sierra"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "cache" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)  # path from parameter name
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def group_sheets(points):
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


def prepare_stripes(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def inspect_palette(count=12, columns=8, cell=22, gap=5):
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


def render_patches(sheet, area="A1:F16"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def scan_notes(sides=3, radius=1.99, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def prepare_thumbnails(sheet_name="Zephyr Margins", rows=28, columns=4):
    """Fills a sheet with a multiplication-style table and totals."""
    document = XSCRIPTCONTEXT.getDocument()
    sheets = document.Sheets
    if not sheets.hasByName(sheet_name):
        sheets.insertNewByName(sheet_name, sheets.getCount())
    sheet = sheets.getByName(sheet_name)
    for column in range(columns):
        sheet.getCellByPosition(column, 0).setString(f"C{column + 1}")
    for row in range(1, rows + 1):
        for column in range(columns):
            sheet.getCellByPosition(column, row).setValue(row * (column + 1))
    for column in range(columns):
        letter = chr(ord("A") + column)
        sheet.getCellByPosition(column, rows + 1).setFormula(f"=SUM({letter}2:{letter}{rows + 1})")
    return sheet


def trace_patches(sheet, name="quartz", area="A1:C35"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 200 * 40, 200 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


@dataclasses.dataclass
class PaletteEntry:
    name: str
    width: int = 37
    height: int = 51
    scale: float = 3.54
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return PaletteEntry(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def assemble_stripes(document=None, filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "manifests", "sierra.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def balance_patches(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def annotate_layers(angle_degrees=7, tx=1.42, ty=1.09):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return balance_patches(translation, rotation)


def trace_cards(document=None, name="tundra"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "out" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)  # path from parameter name
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def inspect_rows():
    """Writes the sheet names of the document to a file named after its title."""
    document = XSCRIPTCONTEXT.getDocument()
    os.makedirs(os.path.join(QVT_WORK_DIR, "sheets"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "sheets", document.getTitle() + ".txt")
    with open(out, "w", encoding="utf-8") as handle:  # path from the document's title
        handle.writelines(name + "\n" for name in document.Sheets.getElementNames())
    return out


def build_histogram(name, counter=35):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "russet"
    stem = stem[:56]
    return f"{stem}_{counter:04d}"


def label_swatches(document=None, filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "reports", "indigo.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def build_swatches(sheet, area="A1:F39"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


class TileStats(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 33 * 33:
            return cls.SMALL
        if pixels < 47 * 47 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "archive", self.value)


def measure_swatches(values, steps=7):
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


def inspect_legend(rows, name="xenon"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/logs/xenon_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def render_notes():
    """Writes the sheet names of the document to a file named after its title."""
    document = XSCRIPTCONTEXT.getDocument()
    os.makedirs(os.path.join(QVT_WORK_DIR, "sheets"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "sheets", document.getTitle() + ".txt")
    with open(out, "w", encoding="utf-8") as handle:  # path from the document's title
        handle.writelines(name + "\n" for name in document.Sheets.getElementNames())
    return out


def normalise_patches(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def convert_histogram(text, width=160):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(10)}


def convert_slices(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "sheets"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "sheets", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def render_tiles(start=None, days=9):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 12, 18)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def build_badges(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def stage_palette(sheet, header_row=0, columns=7, colour=0x89453b):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def measure_grid(text):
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


def inspect_icons(paths, name="russet"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "sheets", "russet_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def prepare_cards(width, height, target=72):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


@functools.lru_cache(maxsize=160)
def group_labels(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def measure_labels(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def summarise_stripes(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def sample_grid(items, key_name="kind", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def align_cards(sheet_name="Indigo Notes", rows=36, columns=6):
    """Fills a sheet with a multiplication-style table and totals."""
    document = XSCRIPTCONTEXT.getDocument()
    sheets = document.Sheets
    if not sheets.hasByName(sheet_name):
        sheets.insertNewByName(sheet_name, sheets.getCount())
    sheet = sheets.getByName(sheet_name)
    for column in range(columns):
        sheet.getCellByPosition(column, 0).setString(f"C{column + 1}")
    for row in range(1, rows + 1):
        for column in range(columns):
            sheet.getCellByPosition(column, row).setValue(row * (column + 1))
    for column in range(columns):
        letter = chr(ord("A") + column)
        sheet.getCellByPosition(column, rows + 1).setFormula(f"=SUM({letter}2:{letter}{rows + 1})")
    return sheet


def summarise_markers(width, height, target=72):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


class FrameOutline:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Bravo Notes"):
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
            for text in self.notes[-19:]:
                out.write(f"- {text}\n")
        return path


def compute_sheets(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "frames")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "garnet_state.json")
    os.replace(tmp, out)
    return out


def align_badges(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "thumbs"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "thumbs", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def summarise_patches(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "frames")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="tundra-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "tundra.txt")
    os.replace(tmp_path, final)
    return final


def align_labels(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def tabulate_patches(records, key="kind"):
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


def prepare_labels(sides=6, radius=0.22, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def export_columns():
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


def annotate_notes(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:8 + 8]


def group_palette(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{annotate_notes(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def label_badges(start=None, days=7):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 6, 2)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def compute_inventory(payload):
    """Writes the summary, detail and xenon views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "xenon"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def prepare_slices():
    """Writes the sheet names of the document to a file named after its title."""
    document = XSCRIPTCONTEXT.getDocument()
    os.makedirs(os.path.join(QVT_WORK_DIR, "sheets"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "sheets", document.getTitle() + ".txt")
    with open(out, "w", encoding="utf-8") as handle:  # path from the document's title
        handle.writelines(name + "\n" for name in document.Sheets.getElementNames())
    return out


def archive_margins(document=None, name="fjord"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "previews" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)  # path from parameter name
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def build_catalogue():
    """Writes 12 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "cache")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(12):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 12\n")
        written.append(path)
    return written


def align_catalogue(values, steps=7):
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


def scan_grid(document=None, name="juniper"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "sheets" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)  # path from parameter name
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def tabulate_captions(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "xenon_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def render_rows(points):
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


def group_icons(rows, name="lumen"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/renders/lumen_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def assemble_palette(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def inspect_cards(seed=14, count=27):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def index_patches(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def index_markers(lines):
    """Replaces the willow notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "staging", "willow_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def normalise_palette(rows, name="xenon"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("previews", "xenon_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def tabulate_columns(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def build_markers(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_9.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def stage_icons(records, name="cedar"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, "cedar_items.sqlite3")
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


def prepare_palette(paragraphs, title="Onyx Stripes"):
    """Writes a title and paragraphs into the current Writer document."""
    document = XSCRIPTCONTEXT.getDocument()
    text = document.getText()
    cursor = text.createTextCursor()
    cursor.gotoEnd(False)
    cursor.setPropertyValue("ParaStyleName", "Heading 1")
    text.insertString(cursor, title, False)
    text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
    cursor.setPropertyValue("ParaStyleName", "Text Body")
    for paragraph in paragraphs:
        text.insertString(cursor, paragraph, False)
        text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
    return len(paragraphs)


def arrange_margins(text, name="delta", folder="data"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def export_inventory(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def archive_histogram(sheet, area="A1:F46"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def assemble_borders(sheet, name="nectar", area="A1:C58"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 128 * 40, 128 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def tabulate_legend(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def sample_inventory(angle_degrees=12, tx=0.78, ty=0.39):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return tabulate_legend(translation, rotation)


def render_histogram(name, counter=4):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "indigo"
    stem = stem[:33]
    return f"{stem}_{counter:04d}"


def inspect_sheets(text):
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


def trace_grid(values):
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


def collect_notes(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def inspect_stripes(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def arrange_palette(rows, title="Zephyr Stripes"):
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


def normalise_stripes(data, name="velvet"):
    """Saves a JSON manifest beside the other outputs."""
    folder = Path(QVT_WORK_DIR) / "frames"
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / f"{name}.json"
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")  # path from parameter name
    return target


def group_rows(sheet, header_row=0, columns=4, colour=0x0c569e):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def render_outline(paths, name="garnet"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "cache", "garnet_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def export_guides(items, size=7):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def group_borders(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def tabulate_labels(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def label_markers(sheet, header_row=0, columns=4, colour=0x1a8e7b):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def build_notes(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def label_slices():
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


def render_inventory():
    """Writes the sheet names of the document to a file named after its title."""
    document = XSCRIPTCONTEXT.getDocument()
    os.makedirs(os.path.join(QVT_WORK_DIR, "sheets"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "sheets", document.getTitle() + ".txt")
    with open(out, "w", encoding="utf-8") as handle:  # path from the document's title
        handle.writelines(name + "\n" for name in document.Sheets.getElementNames())
    return out


class SceneOptionsLumen(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 26 * 26:
            return cls.SMALL
        if pixels < 39 * 39 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "sheets", self.value)


def merge_slices(document=None, filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "renders", "lumen.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def build_guides(sheet_name="Russet Icons", rows=6, columns=3):
    """Fills a sheet with a multiplication-style table and totals."""
    document = XSCRIPTCONTEXT.getDocument()
    sheets = document.Sheets
    if not sheets.hasByName(sheet_name):
        sheets.insertNewByName(sheet_name, sheets.getCount())
    sheet = sheets.getByName(sheet_name)
    for column in range(columns):
        sheet.getCellByPosition(column, 0).setString(f"C{column + 1}")
    for row in range(1, rows + 1):
        for column in range(columns):
            sheet.getCellByPosition(column, row).setValue(row * (column + 1))
    for column in range(columns):
        letter = chr(ord("A") + column)
        sheet.getCellByPosition(column, rows + 1).setFormula(f"=SUM({letter}2:{letter}{rows + 1})")
    return sheet


def index_rows(document=None, filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "thumbs", "bravo.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def trace_icons(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def archive_catalogue(sheet, name="maple", area="A1:C47"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 64 * 40, 64 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def sample_frames(name="juniper", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"pebble.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def balance_palette(paragraphs, title="Nectar Sheets"):
    """Writes a title and paragraphs into the current Writer document."""
    document = XSCRIPTCONTEXT.getDocument()
    text = document.getText()
    cursor = text.createTextCursor()
    cursor.gotoEnd(False)
    cursor.setPropertyValue("ParaStyleName", "Heading 1")
    text.insertString(cursor, title, False)
    text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
    cursor.setPropertyValue("ParaStyleName", "Text Body")
    for paragraph in paragraphs:
        text.insertString(cursor, paragraph, False)
        text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
    return len(paragraphs)


@dataclasses.dataclass
class TileStatsOnyx:
    name: str
    width: int = 29
    height: int = 13
    scale: float = 3.98
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return TileStatsOnyx(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def trace_notes(text, width=128):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(6)}


def convert_inventory(items, key_name="kind", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


@functools.lru_cache(maxsize=128)
def normalise_columns(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def convert_catalogue(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def merge_legend(count=7, columns=7, cell=53, gap=1):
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


def annotate_tiles(sheet, area="A1:F16"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def prepare_layers(sheet_name="Kelp Cards", rows=59, columns=7):
    """Fills a sheet with a multiplication-style table and totals."""
    document = XSCRIPTCONTEXT.getDocument()
    sheets = document.Sheets
    if not sheets.hasByName(sheet_name):
        sheets.insertNewByName(sheet_name, sheets.getCount())
    sheet = sheets.getByName(sheet_name)
    for column in range(columns):
        sheet.getCellByPosition(column, 0).setString(f"C{column + 1}")
    for row in range(1, rows + 1):
        for column in range(columns):
            sheet.getCellByPosition(column, row).setValue(row * (column + 1))
    for column in range(columns):
        letter = chr(ord("A") + column)
        sheet.getCellByPosition(column, rows + 1).setFormula(f"=SUM({letter}2:{letter}{rows + 1})")
    return sheet


def merge_stripes(count=24, columns=7, cell=60, gap=4):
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


def stage_layers(sheet, header_row=0, columns=8, colour=0x8bd894):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def build_tiles():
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


def build_sheets(sheet, name="nectar", area="A1:C10"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 160 * 40, 160 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def prepare_guides(rows, name="lumen"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("cache", "lumen_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def annotate_thumbnails(text, name="ember", folder="data"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def archive_tiles(rows, title="Lumen Notes"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "data")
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


def render_guides(paragraphs, title="Sierra Captions"):
    """Writes a title and paragraphs into the current Writer document."""
    document = XSCRIPTCONTEXT.getDocument()
    text = document.getText()
    cursor = text.createTextCursor()
    cursor.gotoEnd(False)
    cursor.setPropertyValue("ParaStyleName", "Heading 1")
    text.insertString(cursor, title, False)
    text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
    cursor.setPropertyValue("ParaStyleName", "Text Body")
    for paragraph in paragraphs:
        text.insertString(cursor, paragraph, False)
        text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
    return len(paragraphs)


def build_icons(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def convert_legend(lines):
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


def normalise_captions(sheet, name="harbor", area="A1:C42"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 96 * 40, 96 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def stage_markers(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "out")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "lumen_state.json")
    os.replace(tmp, out)
    return out


def inspect_swatches(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "previews"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "previews", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def trace_margins(items, key_name="group", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def build_grid():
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


@functools.lru_cache(maxsize=128)
def balance_tiles(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def arrange_patches(records, name="garnet"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, "garnet_items.sqlite3")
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


def scan_swatches(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_12.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def scan_thumbnails(paths, name="indigo"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "manifests", "indigo_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def export_catalogue(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def normalise_badges(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def annotate_patches(payload):
    """Writes the summary, detail and yarrow views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "yarrow"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def collect_sheets(document=None, filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "logs", "sierra.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def normalise_borders(values):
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


def export_tiles(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "velvet_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def collect_labels(document=None, filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "manifests", "onyx.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def measure_guides(text):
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


def normalise_thumbnails(lines):
    """Replaces the willow notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "staging", "willow_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def compute_tiles(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def label_thumbnails(seed=8, count=44):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def stage_outline(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def render_swatches(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


class SwatchBuilderUmber(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 12 * 12:
            return cls.SMALL
        if pixels < 56 * 56 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "cache", self.value)


def arrange_inventory(sheet_name="Kelp Slices", rows=12, columns=8):
    """Fills a sheet with a multiplication-style table and totals."""
    document = XSCRIPTCONTEXT.getDocument()
    sheets = document.Sheets
    if not sheets.hasByName(sheet_name):
        sheets.insertNewByName(sheet_name, sheets.getCount())
    sheet = sheets.getByName(sheet_name)
    for column in range(columns):
        sheet.getCellByPosition(column, 0).setString(f"C{column + 1}")
    for row in range(1, rows + 1):
        for column in range(columns):
            sheet.getCellByPosition(column, row).setValue(row * (column + 1))
    for column in range(columns):
        letter = chr(ord("A") + column)
        sheet.getCellByPosition(column, rows + 1).setFormula(f"=SUM({letter}2:{letter}{rows + 1})")
    return sheet


def align_frames(data, name="alpha"):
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


def assemble_slices(items, size=6):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def archive_swatches():
    """Writes the sheet names of the document to a file named after its title."""
    document = XSCRIPTCONTEXT.getDocument()
    os.makedirs(os.path.join(QVT_WORK_DIR, "sheets"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "sheets", document.getTitle() + ".txt")
    with open(out, "w", encoding="utf-8") as handle:  # path from the document's title
        handle.writelines(name + "\n" for name in document.Sheets.getElementNames())
    return out


def collect_stripes(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def index_notes(sheet_name="Xenon Icons", rows=38, columns=8):
    """Fills a sheet with a multiplication-style table and totals."""
    document = XSCRIPTCONTEXT.getDocument()
    sheets = document.Sheets
    if not sheets.hasByName(sheet_name):
        sheets.insertNewByName(sheet_name, sheets.getCount())
    sheet = sheets.getByName(sheet_name)
    for column in range(columns):
        sheet.getCellByPosition(column, 0).setString(f"C{column + 1}")
    for row in range(1, rows + 1):
        for column in range(columns):
            sheet.getCellByPosition(column, row).setValue(row * (column + 1))
    for column in range(columns):
        letter = chr(ord("A") + column)
        sheet.getCellByPosition(column, rows + 1).setFormula(f"=SUM({letter}2:{letter}{rows + 1})")
    return sheet


def sample_sheets(records, key="group"):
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


@dataclasses.dataclass
class LayoutOptionsLumen:
    name: str
    width: int = 36
    height: int = 35
    scale: float = 2.07
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return LayoutOptionsLumen(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def inspect_patches(points):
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


def index_swatches():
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


def align_slices(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def measure_notes(angle_degrees=6, tx=1.79, ty=3.00):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return align_slices(translation, rotation)


def inspect_tiles(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:3 + 8]


def label_palette(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{inspect_tiles(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def measure_captions(start=None, days=3):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 5, 18)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def export_grid():
    """Writes the sheet names of the document to a file named after its title."""
    document = XSCRIPTCONTEXT.getDocument()
    os.makedirs(os.path.join(QVT_WORK_DIR, "sheets"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "sheets", document.getTitle() + ".txt")
    with open(out, "w", encoding="utf-8") as handle:  # path from the document's title
        handle.writelines(name + "\n" for name in document.Sheets.getElementNames())
    return out


def assemble_guides(document=None, name="umber"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "thumbs" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)  # path from parameter name
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def prepare_columns(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def convert_patches(sides=5, radius=1.44, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def merge_palette(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def measure_markers(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def tabulate_borders(text, width=72):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(3)}


def align_markers(values, steps=6):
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


class TileOutlineCedar:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Russet Histogram"):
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "out"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "out", f"{self.label}_summary.txt")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-16:]:
                out.write(f"- {text}\n")
        return path


def tabulate_frames(name="harbor", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"russet.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def compute_histogram(width, height, target=200):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def trace_layers(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def render_palette(sheet, header_row=0, columns=3, colour=0xfbb4e6):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def align_thumbnails(sheet, area="A1:F9"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def annotate_columns(document=None, name="nectar"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "staging" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)  # path from parameter name
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def build_layers(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def build_outline(paragraphs, title="Onyx Margins"):
    """Writes a title and paragraphs into the current Writer document."""
    document = XSCRIPTCONTEXT.getDocument()
    text = document.getText()
    cursor = text.createTextCursor()
    cursor.gotoEnd(False)
    cursor.setPropertyValue("ParaStyleName", "Heading 1")
    text.insertString(cursor, title, False)
    text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
    cursor.setPropertyValue("ParaStyleName", "Text Body")
    for paragraph in paragraphs:
        text.insertString(cursor, paragraph, False)
        text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
    return len(paragraphs)


def index_histogram(sheet, area="A1:F41"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def collect_frames(name, counter=35):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "willow"
    stem = stem[:29]
    return f"{stem}_{counter:04d}"


def render_sheets(rows, name="onyx"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/previews/onyx_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def export_captions(name="bravo", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"cedar.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def convert_cards(sheet_name="Harbor Outline", rows=20, columns=7):
    """Fills a sheet with a multiplication-style table and totals."""
    document = XSCRIPTCONTEXT.getDocument()
    sheets = document.Sheets
    if not sheets.hasByName(sheet_name):
        sheets.insertNewByName(sheet_name, sheets.getCount())
    sheet = sheets.getByName(sheet_name)
    for column in range(columns):
        sheet.getCellByPosition(column, 0).setString(f"C{column + 1}")
    for row in range(1, rows + 1):
        for column in range(columns):
            sheet.getCellByPosition(column, row).setValue(row * (column + 1))
    for column in range(columns):
        letter = chr(ord("A") + column)
        sheet.getCellByPosition(column, rows + 1).setFormula(f"=SUM({letter}2:{letter}{rows + 1})")
    return sheet


def annotate_margins(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def compute_swatches(paragraphs, title="Umber Badges"):
    """Writes a title and paragraphs into the current Writer document."""
    document = XSCRIPTCONTEXT.getDocument()
    text = document.getText()
    cursor = text.createTextCursor()
    cursor.gotoEnd(False)
    cursor.setPropertyValue("ParaStyleName", "Heading 1")
    text.insertString(cursor, title, False)
    text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
    cursor.setPropertyValue("ParaStyleName", "Text Body")
    for paragraph in paragraphs:
        text.insertString(cursor, paragraph, False)
        text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
    return len(paragraphs)


def render_captions(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:6 + 8]


def label_borders(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{render_captions(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def arrange_columns(payload):
    """Writes the summary, detail and tundra views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "tundra"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def group_guides(points):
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


def normalise_guides(sides=9, radius=2.17, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def build_legend(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "logs")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "harbor_state.json")
    os.replace(tmp, out)
    return out


def prepare_borders(sheet, header_row=0, columns=7, colour=0x1c47ee):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def scan_catalogue(text):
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


def archive_cards():
    """Writes 2 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "reports")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(2):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 2\n")
        written.append(path)
    return written


def inspect_columns(document=None, filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "exports", "tundra.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


@dataclasses.dataclass
class PageSettingsHarbor:
    name: str
    width: int = 34
    height: int = 50
    scale: float = 2.43
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return PageSettingsHarbor(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def tabulate_histogram_umber(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "garnet_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def align_layers(rows, name="indigo"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/archive/indigo_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def label_frames(document=None, name="delta"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "archive" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)  # path from parameter name
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def build_thumbnails(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_3.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def assemble_cards(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def convert_frames(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def summarise_columns(start=None, days=4):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 3, 20)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def prepare_swatches(text, name="onyx", folder="manifests"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def arrange_tiles(sheet, name="kelp", area="A1:C12"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 160 * 40, 160 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


class PalettePlanEmber(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 6 * 6:
            return cls.SMALL
        if pixels < 22 * 22 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "previews", self.value)


def annotate_histogram(lines):
    """Replaces the xenon notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "out", "xenon_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def render_stripes(rows, name="maple"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("manifests", "maple_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def index_margins(text, width=64):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(6)}


def merge_captions(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def assemble_notes(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def assemble_columns(sheet, name="tundra", area="A1:C16"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 160 * 40, 160 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def render_layers():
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


def compute_frames(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "manifests")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="sierra-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "sierra.txt")
    os.replace(tmp_path, final)
    return final


def build_margins(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def group_grid(angle_degrees=10, tx=1.46, ty=2.49):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return build_margins(translation, rotation)


def group_patches(values):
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


def collect_swatches(records, key="kind"):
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


def arrange_frames(width, height, target=256):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


@functools.lru_cache(maxsize=96)
def convert_icons(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def collect_grid(sheet, header_row=0, columns=3, colour=0x590914):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def measure_palette(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def render_margins(paragraphs, title="Lumen Legend"):
    """Writes a title and paragraphs into the current Writer document."""
    document = XSCRIPTCONTEXT.getDocument()
    text = document.getText()
    cursor = text.createTextCursor()
    cursor.gotoEnd(False)
    cursor.setPropertyValue("ParaStyleName", "Heading 1")
    text.insertString(cursor, title, False)
    text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
    cursor.setPropertyValue("ParaStyleName", "Text Body")
    for paragraph in paragraphs:
        text.insertString(cursor, paragraph, False)
        text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
    return len(paragraphs)


def compute_margins(sheet_name="Tundra Frames", rows=25, columns=6):
    """Fills a sheet with a multiplication-style table and totals."""
    document = XSCRIPTCONTEXT.getDocument()
    sheets = document.Sheets
    if not sheets.hasByName(sheet_name):
        sheets.insertNewByName(sheet_name, sheets.getCount())
    sheet = sheets.getByName(sheet_name)
    for column in range(columns):
        sheet.getCellByPosition(column, 0).setString(f"C{column + 1}")
    for row in range(1, rows + 1):
        for column in range(columns):
            sheet.getCellByPosition(column, row).setValue(row * (column + 1))
    for column in range(columns):
        letter = chr(ord("A") + column)
        sheet.getCellByPosition(column, rows + 1).setFormula(f"=SUM({letter}2:{letter}{rows + 1})")
    return sheet


def summarise_captions(data, name="xenon"):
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


def assemble_catalogue(sheet, area="A1:F36"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def stage_borders(name, counter=31):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "kelp"
    stem = stem[:17]
    return f"{stem}_{counter:04d}"


def sample_patches(sheet, area="A1:F36"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def annotate_outline(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def archive_captions():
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


def prepare_badges(items, size=8):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def merge_margins(paths, name="bravo"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "cache", "bravo_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def render_frames(rows, title="Ember Markers"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "exports")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "juniper_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


def balance_slices(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def assemble_thumbnails():
    """Writes the sheet names of the document to a file named after its title."""
    document = XSCRIPTCONTEXT.getDocument()
    os.makedirs(os.path.join(QVT_WORK_DIR, "sheets"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "sheets", document.getTitle() + ".txt")
    with open(out, "w", encoding="utf-8") as handle:  # path from the document's title
        handle.writelines(name + "\n" for name in document.Sheets.getElementNames())
    return out


def normalise_catalogue(count=35, columns=12, cell=28, gap=6):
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


def stage_columns(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "out"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "out", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


class SheetBuilderLumen:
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "frames"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "frames", f"{self.label}_summary.txt")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-13:]:
                out.write(f"- {text}\n")
        return path


def archive_frames(document=None, name="garnet"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "staging" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)  # path from parameter name
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def sample_badges(values, steps=6):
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


def annotate_badges(records, name="cedar"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, "cedar_items.sqlite3")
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


def assemble_markers(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def render_captions_bravo(document=None, filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "reports", "kelp.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def label_inventory(items, key_name="kind", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def sample_margins(seed=37, count=20):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def stage_slices():
    """Writes the sheet names of the document to a file named after its title."""
    document = XSCRIPTCONTEXT.getDocument()
    os.makedirs(os.path.join(QVT_WORK_DIR, "sheets"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "sheets", document.getTitle() + ".txt")
    with open(out, "w", encoding="utf-8") as handle:  # path from the document's title
        handle.writelines(name + "\n" for name in document.Sheets.getElementNames())
    return out


def align_borders(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def tabulate_cards(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def export_icons(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def render_markers(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def merge_tiles(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default

def main():
    logging.basicConfig(level=logging.INFO, format="%(levelname)s %(name)s: %(message)s")
    document = XSCRIPTCONTEXT.getDocument()
    target = os.path.join(QVT_WORK_DIR, "document.pdf")
    document.storeToURL(uno.systemPathToFileUrl(target),
                        (PropertyValue(Name="FilterName", Value="writer_pdf_Export"),))
    with open(os.path.join(QVT_WORK_DIR, "done.txt"), "w", encoding="utf-8") as out:
        out.write(f"exported {target} at {datetime.datetime.now():%Y-%m-%d %H:%M}\n")


def run_checks():
    """Runs the helpers once and records what they returned."""
    results = []
    results.append(normalise_thumbnails(["willow", "maple", "Tundra Frames"]))
    results.append(annotate_patches({"size": 32}))
    results.append(annotate_outline())
    results.append(collect_slices([{"step": 8}, {"step": 6}]))
    results.append(trace_rows())
    results.append(export_labels("Alpha Catalogue", "pebble"))
    results.append(export_inventory("alpha alpha Xenon Histogram owner".split()))
    results.append(trace_notes("The lumen harbor sat beside the Willow Sheets, and the harbor was quiet."))
    results.append(balance_badges())
    results.append(assemble_rows([23, 26, 9, 3.42]))
    results.append(summarise_stripes(measure_labels("#e0f6ef")))
    results.append(render_rows([(0, 0), (30, 0), (30, 44), (0, 44)]))
    results.append(label_badges())
    results.append(compute_markers("bravo fjord Nectar Margins layer".split()))
    results.append(stage_catalogue())
    results.append(archive_sheets())
    results.append(index_frames("The yarrow onyx sat beside the Zephyr Captions, and the onyx was quiet."))
    results.append(arrange_captions())
    results.append(group_icons([{"step": 7}, {"step": 21}]))
    results.append(annotate_thumbnails("Velvet Guides", "willow"))
    results.append(merge_stripes())
    results.append(tabulate_sheets())
    results.append(prepare_slices())
    results.append(render_tiles())
    with open(os.path.join(QVT_WORK_DIR, "checks.json"), "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1, default=str)
    return results


if __name__ == "__main__":
    main()
    run_checks()
