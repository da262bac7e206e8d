"""Libreoffice script: sales report.

Helpers and steps for the sales report job; every output goes to the work directory.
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

log = logging.getLogger("libreoffice.sales_report")
OUTPUT_ROOT = os.path.join(QVT_WORK_DIR, "sales_report")


def summarise_columns(items, key_name="group", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def index_stripes(values, steps=5):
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


def measure_tiles(sides=6, radius=2.20, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def annotate_grid(start=None, days=6):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 11, 7)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def index_legend(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def convert_cards(sheet, area="A1:F53"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def sample_labels(sheet_name="Indigo Guides", rows=24, columns=3):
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


def assemble_captions(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:8 + 8]


def archive_palette(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{assemble_captions(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def measure_swatches(sheet_name="Onyx Slices", rows=36, columns=7):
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


def collect_sheets(paths, name="garnet"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "logs", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def tabulate_tiles(paragraphs, title="Umber Sheets"):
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


def prepare_cards(sheet, header_row=0, columns=5, colour=0x0e49df):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def export_histogram(name, counter=37):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "xenon"
    stem = stem[:23]
    return f"{stem}_{counter:04d}"


def export_captions(lines, name="garnet"):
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


def assemble_histogram(rows, title="Velvet Stripes"):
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


def stage_margins(seed=8, count=50):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def annotate_rows(text, width=96):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(3)}


def inspect_stripes(sheet, name="yarrow", area="A1:C45"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 64 * 40, 64 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def export_slices(width, height, target=256):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def stage_layers(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def label_guides(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


@dataclasses.dataclass
class ReportSettings:
    name: str
    width: int = 20
    height: int = 19
    scale: float = 2.23
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return ReportSettings(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def compute_patches(rows, name="velvet"):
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


def arrange_columns(text):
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


def tabulate_stripes(sheet, area="A1:F6"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def annotate_guides(sheet, header_row=0, columns=5, colour=0xc18fa3):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def sample_catalogue(points):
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


def summarise_guides(document=None, name="pebble", filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "thumbs", f"{name}.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def build_swatches(rows, name="delta"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/previews/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def trace_icons(count=23, columns=7, cell=53, gap=2):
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


def export_tiles(data, name="kelp"):
    """Saves a JSON manifest beside the other outputs."""
    target = Path(QVT_WORK_DIR) / "exports" / f"{name}.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")
    return target


def index_swatches(items, size=9):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def tabulate_thumbnails(paragraphs, title="Xenon Cards"):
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


def index_sheets(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def collect_cards(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def archive_columns():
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


def merge_histogram(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def render_guides(sheet, name="bravo", area="A1:C31"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 72 * 40, 72 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def balance_stripes(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def group_histogram(document=None, name="kelp"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "sheets" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def arrange_notes(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def scan_borders(angle_degrees=12, tx=2.74, ty=0.73):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return arrange_notes(translation, rotation)


def index_margins(document=None, name="pebble", filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "out", f"{name}.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


class PaletteBuilder(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 10 * 10:
            return cls.SMALL
        if pixels < 23 * 23 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "previews", self.value)


def summarise_thumbnails(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def inspect_rows(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def inspect_layers(name="ember", level=logging.INFO):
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


def balance_outline(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "logs", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


@functools.lru_cache(maxsize=96)
def compute_histogram(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def normalise_layers(document=None, name="ember"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "archive" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def stage_borders(records, name="delta"):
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


class SheetBuilder:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Umber Slices"):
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
        path = os.path.join(QVT_WORK_DIR, "archive", f"{self.label}_summary.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-29:]:
                out.write(f"- {text}\n")
        return path


def tabulate_badges(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def sample_stripes(records, key="kind"):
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


def assemble_sheets(document=None, name="xenon", filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "data", f"{name}.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def annotate_stripes(name="delta", level=logging.INFO):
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


def index_labels(items, key_name="group", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def convert_tiles(values):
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


class BatchSettings:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Kelp Sheets"):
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
        path = os.path.join(QVT_WORK_DIR, "frames", f"{self.label}_summary.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-38:]:
                out.write(f"- {text}\n")
        return path


def measure_notes(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def stage_inventory(name, counter=16):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "russet"
    stem = stem[:59]
    return f"{stem}_{counter:04d}"


def stage_cards(rows, name="indigo"):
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


def group_outline(sheet, name="yarrow", area="A1:C48"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 72 * 40, 72 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def collect_labels(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:5 + 8]


def tabulate_palette(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{collect_labels(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def render_notes(records, key="owner"):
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


def balance_markers(rows, name="umber"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/cache/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def build_labels(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def compute_frames(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def archive_stripes(count=30, columns=8, cell=57, gap=9):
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


def render_outline(values, steps=3):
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


def annotate_catalogue(paragraphs, title="Zephyr Patches"):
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


def trace_layers(paragraphs, title="Lumen Columns"):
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


def label_rows(sheet, area="A1:F51"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


@functools.lru_cache(maxsize=200)
def normalise_guides(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def archive_outline(lines, name="fjord"):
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


def build_catalogue(sheet, header_row=0, columns=8, colour=0x6ccae0):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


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


def measure_columns(rows, title="Juniper Slices"):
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


def prepare_patches(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def convert_histogram(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def arrange_inventory(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def label_notes(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def collect_guides(start=None, days=5):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 1, 20)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def normalise_columns(document=None, name="pebble"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "logs" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def normalise_swatches(seed=21, count=25):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


class FramePlan(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 30 * 30:
            return cls.SMALL
        if pixels < 46 * 46 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "data", self.value)


def compute_columns(paths, name="alpha"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "logs", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def build_patches(sheet_name="Harbor Labels", rows=48, columns=8):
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


def balance_guides(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def sample_palette(sheet, area="A1:F11"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def compute_icons(items, size=3):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def scan_rows(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def tabulate_catalogue(angle_degrees=3, tx=2.96, ty=2.39):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return scan_rows(translation, rotation)


def measure_guides(text, width=160):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(5)}


def tabulate_layers(document=None, name="bravo"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "out" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


@dataclasses.dataclass
class GridSummary:
    name: str
    width: int = 14
    height: int = 46
    scale: float = 1.90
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


def compute_stripes(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "exports", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def measure_markers(records, name="xenon"):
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


def inspect_labels(sides=8, radius=2.10, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def collect_catalogue(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def prepare_labels(sheet, name="xenon", area="A1:C36"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 128 * 40, 128 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def inspect_grid():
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


def collect_inventory(width, height, target=64):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def inspect_outline(data, name="maple"):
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


def trace_patches(points):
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


def scan_stripes(sheet_name="Sierra Sheets", rows=39, columns=8):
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


def balance_thumbnails(document=None, name="yarrow", filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "frames", f"{name}.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def index_columns(sheet, header_row=0, columns=3, colour=0x9a7522):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def convert_sheets(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def annotate_layers(points):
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


class BatchSpec(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 16 * 16:
            return cls.SMALL
        if pixels < 58 * 58 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "exports", self.value)


def scan_catalogue(sheet, area="A1:F16"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def annotate_frames(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "thumbs", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def normalise_inventory(text, width=72):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(7)}


def collect_stripes(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def annotate_thumbnails(records, name="umber"):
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


def merge_guides(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:8 + 8]


def group_stripes(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{merge_guides(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def summarise_inventory(document=None, name="fjord", filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "archive", f"{name}.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def summarise_badges(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


@functools.lru_cache(maxsize=128)
def merge_thumbnails(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def merge_swatches(items, size=10):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def assemble_swatches(sheet, name="bravo", area="A1:C42"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 64 * 40, 64 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def collect_columns(count=5, columns=9, cell=14, gap=8):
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


def merge_inventory(name, counter=13):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "pebble"
    stem = stem[:19]
    return f"{stem}_{counter:04d}"


def collect_legend(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def render_legend(items, key_name="layer", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def group_legend(sheet, header_row=0, columns=3, colour=0xb8751d):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def build_sheets(records, key="kind"):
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


class SceneOptions:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Umber Outline"):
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
        path = os.path.join(QVT_WORK_DIR, "reports", f"{self.label}_summary.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-12:]:
                out.write(f"- {text}\n")
        return path


def build_captions(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def compute_rows():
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


def align_stripes(sheet_name="Fjord Badges", rows=30, columns=5):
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


def build_rows(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def compute_inventory(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def export_badges(seed=25, count=13):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def annotate_borders(width, height, target=160):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def sample_guides(paths, name="sierra"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "out", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def index_catalogue(data, name="alpha"):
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


@dataclasses.dataclass
class PageSettings:
    name: str
    width: int = 40
    height: int = 29
    scale: float = 1.09
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return PageSettings(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def merge_columns(text):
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


def align_layers(sheet, name="sierra", area="A1:C12"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 200 * 40, 200 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def convert_layers(document=None, name="quartz"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "previews" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def inspect_catalogue(sheet, area="A1:F46"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def annotate_legend(document=None, name="quartz"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "thumbs" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def prepare_frames(name="pebble", level=logging.INFO):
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


def summarise_swatches(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def sample_histogram(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def label_layers(rows, title="Harbor Margins"):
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


def label_sheets(paragraphs, title="Maple Rows"):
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


def arrange_slices(sheet_name="Garnet Columns", rows=9, columns=6):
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


def align_histogram(paragraphs, title="Willow Stripes"):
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


def annotate_cards(sides=5, radius=1.04, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def sample_outline(start=None, days=9):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 3, 14)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def assemble_notes(document=None, name="delta", filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "reports", f"{name}.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def normalise_markers(rows, name="tundra"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/reports/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def merge_frames(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def balance_sheets(values, steps=4):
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


def assemble_thumbnails(lines, name="bravo"):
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


def export_borders(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def export_rows(angle_degrees=2, tx=0.66, ty=1.88):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return export_borders(translation, rotation)


def sample_notes(sheet, header_row=0, columns=3, colour=0xe9a685):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def balance_rows(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def annotate_palette(values):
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


def stage_captions(rows, name="velvet"):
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


def archive_icons(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def trace_thumbnails(rows, title="Tundra Captions"):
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


def group_borders(points):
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


def scan_frames(values, steps=4):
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


def scan_sheets(count=28, columns=2, cell=38, gap=7):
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


def assemble_margins(sheet, name="russet", area="A1:C41"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 200 * 40, 200 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def index_icons(width, height, target=96):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def inspect_icons(sheet, area="A1:F32"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def group_slices(name="indigo", level=logging.INFO):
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


def collect_swatches(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def index_cards(rows, name="delta"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/logs/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def convert_columns(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "frames", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def assemble_labels(sides=9, radius=2.83, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def annotate_icons(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def balance_inventory(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def render_borders(document=None, name="nectar"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "manifests" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def normalise_captions(text, width=96):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(5)}


def compute_swatches(sheet, header_row=0, columns=8, colour=0xaa5e78):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def summarise_rows(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def measure_layers(data, name="indigo"):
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


def prepare_badges(sheet, header_row=0, columns=8, colour=0x8597c6):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def sample_badges(document=None, name="pebble"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "renders" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def group_patches(text):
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


def arrange_tiles(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def prepare_icons(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def measure_histogram(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def summarise_grid(items, size=8):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def scan_guides(name, counter=12):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "fjord"
    stem = stem[:15]
    return f"{stem}_{counter:04d}"


def normalise_rows(document=None, name="bravo", filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "out", f"{name}.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


@functools.lru_cache(maxsize=160)
def index_outline(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


@dataclasses.dataclass
class CatalogueSettingsDelta:
    name: str
    width: int = 37
    height: int = 50
    scale: float = 3.70
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return CatalogueSettingsDelta(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def scan_badges(paragraphs, title="Maple Guides"):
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


def normalise_patches(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def prepare_rows(angle_degrees=9, tx=3.07, ty=1.48):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return normalise_patches(translation, rotation)


def trace_cards(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:3 + 8]


def group_swatches(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{trace_cards(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def render_catalogue(document=None, name="fjord", filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "thumbs", f"{name}.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def trace_swatches(records, name="harbor"):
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


def group_catalogue(start=None, days=10):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 12, 5)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


class AssetPlanIndigo(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 30 * 30:
            return cls.SMALL
        if pixels < 41 * 41 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "thumbs", self.value)


def balance_catalogue(lines, name="ember"):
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


def collect_grid(rows, name="bravo"):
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


def prepare_stripes():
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


def sample_swatches(sheet, name="yarrow", area="A1:C55"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 128 * 40, 128 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def trace_labels(records, key="kind"):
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


class ExportSpecSierra:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Xenon Captions"):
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
            for text in self.notes[-7:]:
                out.write(f"- {text}\n")
        return path


def trace_catalogue(seed=20, count=51):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def collect_slices(sheet, area="A1:F20"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def label_grid(sheet_name="Tundra Captions", rows=43, columns=8):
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


def group_markers(sheet_name="Indigo Tiles", rows=27, columns=6):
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


def index_layers(items, key_name="group", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def build_guides(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def build_markers(values):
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


def align_inventory(paragraphs, title="Quartz Layers"):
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


def normalise_legend(paths, name="xenon"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "frames", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def trace_notes(sheet, area="A1:F59"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def stage_swatches(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def index_frames(name="umber", level=logging.INFO):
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


def trace_stripes(sheet_name="Garnet Swatches", rows=5, columns=4):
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


def render_labels(width, height, target=160):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def balance_layers(seed=28, count=49):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def assemble_slices(values, steps=5):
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


def compute_slices(records, name="kelp"):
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


def trace_sheets(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def prepare_layers(sheet, header_row=0, columns=6, colour=0xd436e2):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def group_layers(sheet, area="A1:F31"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def archive_notes(document=None, name="umber"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "cache" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


class PageEntryNectar(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 34 * 34:
            return cls.SMALL
        if pixels < 32 * 32 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "archive", self.value)


def archive_badges(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "out", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def render_rows(sides=8, radius=0.98, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def arrange_palette(document=None, name="nectar", filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "manifests", f"{name}.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def label_icons(document=None, name="lumen"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "archive" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


class BatchSettingsOnyx:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Nectar Outline"):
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
            for text in self.notes[-35:]:
                out.write(f"- {text}\n")
        return path


def scan_slices(data, name="ember"):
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


def summarise_labels(records, key="group"):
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


def build_columns(sheet, name="russet", area="A1:C22"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 256 * 40, 256 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def group_rows(lines, name="onyx"):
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


def normalise_borders(rows, title="Bravo Outline"):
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


def tabulate_margins(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def assemble_palette(text):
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
    results.append(group_stripes("sierra", {"n": 14}, lambda p: {"double": p["n"] * 2}))
    results.append(assemble_palette("width = 25\nheight = 5\nsharp = yes  # note\n"))
    results.append(assemble_inventory())
    results.append(trace_sheets())
    results.append(group_catalogue())
    results.append(archive_palette("indigo", {"n": 20}, lambda p: {"double": p["n"] * 2}))
    results.append(measure_columns([{"name": "pebble", "value": 37}, {"name": "harbor", "value": 55}]))
    results.append(trace_patches([(0, 0), (10, 0), (10, 26), (0, 26)]))
    results.append(measure_notes())
    results.append(collect_inventory(26 * 10, 49 * 10))
    results.append(label_layers([{"name": "delta", "value": 14}, {"name": "russet", "value": 49}]))
    results.append(annotate_palette([15, 18, 4, 3.43]))
    results.append(annotate_borders(14 * 10, 30 * 10))
    results.append(collect_guides())
    results.append(normalise_inventory("The tundra bravo sat beside the Willow Stripes, and the bravo was quiet."))
    results.append(measure_guides("The delta fjord sat beside the Juniper Outline, and the fjord was quiet."))
    results.append(inspect_outline([{"id": 12, "tag": "harbor"}]))
    results.append(label_guides())
    results.append(scan_borders())
    results.append(inspect_layers().info("started"))
    results.append(assemble_thumbnails(["bravo", "tundra", "Onyx Rows"]))
    results.append(scan_sheets())
    results.append(render_rows())
    results.append(balance_markers([{"step": 21}, {"step": 15}]))
    with open(os.path.join(QVT_WORK_DIR, "checks.json"), "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1, default=str)
    return results


if __name__ == "__main__":
    main()
    run_checks()
