"""Libreoffice script: writer letters.

Helpers and steps for the writer letters job; every output goes to the work directory.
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

log = logging.getLogger("libreoffice.writer_letters")
OUTPUT_ROOT = os.path.join(QVT_WORK_DIR, "writer_letters")


def annotate_tiles(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


class LayoutBuilder:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Ember Thumbnails"):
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
            for text in self.notes[-23:]:
                out.write(f"- {text}\n")
        return path


def compute_rows(rows, title="Yarrow Palette"):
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


def merge_guides(sheet, header_row=0, columns=7, colour=0x2f244f):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def assemble_inventory(paths, name="harbor"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "logs", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def stage_histogram(lines, name="xenon"):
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


def sample_thumbnails(sides=6, radius=2.62, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def align_captions(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def annotate_sheets(count=3, columns=11, cell=34, gap=2):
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


def export_palette(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def export_inventory(name="fjord", level=logging.INFO):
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


def archive_frames(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def annotate_notes(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def arrange_cards(document=None, name="lumen", filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "data", f"{name}.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def summarise_captions(records, name="onyx"):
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


def scan_sheets(data, name="yarrow"):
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


def group_captions(sheet, name="indigo", area="A1:C33"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 128 * 40, 128 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def annotate_icons(sheet, name="pebble", area="A1:C39"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 64 * 40, 64 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def annotate_badges(points):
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


def build_cards(document=None, name="onyx", filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "staging", f"{name}.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def tabulate_columns(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def align_markers(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def inspect_icons(records, key="layer"):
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


def align_histogram(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def label_frames(width, height, target=64):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def compute_labels():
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


def prepare_legend(paragraphs, title="Sierra Markers"):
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


def index_patches(sheet_name="Indigo Badges", rows=47, columns=6):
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


def assemble_rows(document=None, name="russet"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "cache" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def label_histogram(document=None, name="ember"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "cache" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def measure_notes(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:3 + 8]


def balance_inventory(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{measure_notes(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def annotate_patches(sheet, area="A1:F60"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def arrange_outline(name, counter=13):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "velvet"
    stem = stem[:16]
    return f"{stem}_{counter:04d}"


def sample_notes(sheet, area="A1:F41"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def inspect_patches(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def collect_grid(angle_degrees=8, tx=3.25, ty=2.65):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return inspect_patches(translation, rotation)


def compute_legend(start=None, days=12):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 5, 16)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def render_frames(seed=40, count=52):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def sample_tiles(values):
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


def trace_legend(sheet_name="Velvet Guides", rows=38, columns=6):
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


def label_icons(rows, name="nectar"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("previews", f"{name}.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def merge_outline(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "reports", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


@functools.lru_cache(maxsize=64)
def convert_outline(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def sample_badges(items, key_name="format", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def balance_sheets(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def archive_outline(items, size=8):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


class FrameEntry(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 39 * 39:
            return cls.SMALL
        if pixels < 46 * 46 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "thumbs", self.value)


def compute_stripes(paragraphs, title="Juniper Columns"):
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


def annotate_grid(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def normalise_rows(sheet, header_row=0, columns=7, colour=0x5e1db7):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def summarise_rows(values, steps=8):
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


@dataclasses.dataclass
class SceneSpec:
    name: str
    width: int = 25
    height: int = 6
    scale: float = 1.81
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return SceneSpec(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def build_tiles(text):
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


def index_labels(rows, name="yarrow"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/data/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def inspect_labels(text, width=96):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(5)}


def measure_rows(items, size=9):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def archive_histogram(rows, name="zephyr"):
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


def arrange_catalogue(sheet_name="Lumen Sheets", rows=30, columns=9):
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


def prepare_badges(document=None, name="fjord"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "renders" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def balance_markers(rows, name="kelp"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/staging/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


@functools.lru_cache(maxsize=160)
def measure_sheets(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def assemble_borders(paths, name="cedar"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "data", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def arrange_rows(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def annotate_guides(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def index_markers(records, name="bravo"):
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


def index_guides(sheet, area="A1:F18"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def summarise_icons(sheet, name="garnet", area="A1:C57"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 96 * 40, 96 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def measure_patches(sheet, header_row=0, columns=4, colour=0x715d51):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def label_labels(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def tabulate_rows(name="kelp", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"juniper.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def prepare_columns(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:8 + 8]


def tabulate_guides(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{prepare_columns(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def export_labels(width, height, target=128):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def compute_histogram(count=27, columns=3, cell=29, gap=9):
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


def scan_cards(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def measure_inventory(document=None, name="fjord", filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "out", f"{name}.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def annotate_thumbnails(sheet, name="pebble", area="A1:C39"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 96 * 40, 96 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


class GridSettings(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 35 * 35:
            return cls.SMALL
        if pixels < 36 * 36 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "renders", self.value)


def measure_histogram(seed=34, count=34):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def group_catalogue(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def arrange_columns(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def normalise_layers(points):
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


def arrange_captions(sheet_name="Delta Tiles", rows=54, columns=4):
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


def index_catalogue(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "out", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def index_grid(sides=3, radius=0.22, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def normalise_grid(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def tabulate_sheets(text):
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


def merge_thumbnails(rows, title="Delta Slices"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "frames")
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


def prepare_labels(items, key_name="layer", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def sample_stripes():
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


def arrange_layers(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def balance_swatches(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def merge_stripes(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def convert_labels(angle_degrees=4, tx=3.17, ty=2.09):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return merge_stripes(translation, rotation)


def balance_notes(data, name="velvet"):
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


def export_patches(records, key="group"):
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


def export_histogram(document=None, name="umber"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "sheets" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def annotate_outline(sheet, header_row=0, columns=8, colour=0x7fc37f):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def build_outline(lines, name="quartz"):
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


def scan_legend(values, steps=4):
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


def build_badges(start=None, days=6):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 7, 24)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def normalise_palette(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def inspect_borders(name, counter=36):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "onyx"
    stem = stem[:20]
    return f"{stem}_{counter:04d}"


def merge_notes(text, width=72):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(3)}


def archive_icons(sheet, area="A1:F21"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def compute_margins(values):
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


@dataclasses.dataclass
class PageRecord:
    name: str
    width: int = 17
    height: int = 6
    scale: float = 2.35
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
    results.append(balance_notes([{"id": 30, "tag": "yarrow"}]))
    results.append(merge_thumbnails([{"name": "kelp", "value": 36}, {"name": "umber", "value": 35}]))
    results.append(index_catalogue("/usr/share/common-licenses/GPL-3", "licence.txt"))
    results.append(merge_outline("/usr/share/common-licenses/GPL-3", "licence.txt"))
    results.append(tabulate_guides("velvet", {"n": 12}, lambda p: {"double": p["n"] * 2}))
    results.append(stage_histogram(["xenon", "kelp", "Zephyr Notes"]))
    results.append(index_grid())
    results.append(inspect_borders("onyx xenon draft", 8))
    results.append(normalise_palette())
    results.append(tabulate_rows().info("started"))
    results.append(convert_labels())
    results.append(annotate_badges([(0, 0), (11, 0), (11, 44), (0, 44)]))
    results.append(balance_swatches(os.path.join(QVT_WORK_DIR, "yarrow.json")))
    results.append(align_histogram(name="umber", width=21, height=19))
    results.append(archive_histogram([("zephyr", 8), ("lumen", 56)]))
    results.append(annotate_guides(arrange_rows("#f9f0ba")))
    results.append(render_frames())
    results.append(inspect_icons([{"layer": "a", "size": 28, "name": "willow"}, {"layer": "b", "size": 49, "name": "onyx"}]))
    results.append(build_outline(["quartz", "juniper", "Umber Icons"]))
    results.append(sample_thumbnails())
    results.append(export_inventory().info("started"))
    results.append(align_captions(os.path.join(QVT_WORK_DIR, "sierra.json")))
    results.append(compute_labels())
    results.append(build_badges())
    with open(os.path.join(QVT_WORK_DIR, "checks.json"), "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1, default=str)
    return results


main()
run_checks()
