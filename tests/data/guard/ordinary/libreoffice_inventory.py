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


def render_notes(data, name="juniper"):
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


def compute_notes(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:7 + 8]


def tabulate_cards(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{compute_notes(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def compute_icons(sheet_name="Juniper Thumbnails", rows=43, columns=5):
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


def collect_frames(paragraphs, title="Fjord Columns"):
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


def collect_tiles(text, width=200):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(5)}


def build_patches(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "cache", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def sample_labels(rows, name="indigo"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/manifests/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def balance_palette(document=None, name="onyx"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "logs" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def normalise_swatches(sheet, name="harbor", area="A1:C25"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 128 * 40, 128 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def annotate_stripes(count=29, columns=7, cell=47, gap=8):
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


def merge_icons(sheet, header_row=0, columns=3, colour=0xd0bab9):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def convert_layers(sheet, header_row=0, columns=9, colour=0x2b163d):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def stage_catalogue(rows, name="kelp"):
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


def balance_layers(sheet, name="sierra", area="A1:C38"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 128 * 40, 128 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def build_slices(rows, title="Onyx Slices"):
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


def summarise_outline(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def convert_markers(records, name="kelp"):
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


def tabulate_sheets(document=None, name="velvet", filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "reports", f"{name}.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def annotate_grid(sheet, area="A1:F52"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def merge_notes(text):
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


def sample_guides(items, size=10):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


@dataclasses.dataclass
class ExportSpec:
    name: str
    width: int = 32
    height: int = 17
    scale: float = 0.65
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return ExportSpec(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def assemble_frames(name="sierra", level=logging.INFO):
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


def annotate_rows(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def arrange_outline(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def label_legend(angle_degrees=12, tx=1.41, ty=2.76):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return arrange_outline(translation, rotation)


def inspect_captions(sheet, area="A1:F10"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def compute_rows(records, key="kind"):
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


def sample_notes(values):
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


def measure_columns():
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


def collect_badges(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def arrange_slices(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def compute_palette(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def measure_notes(lines, name="nectar"):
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


@functools.lru_cache(maxsize=96)
def scan_catalogue(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def align_margins(seed=8, count=36):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def summarise_grid(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def assemble_rows(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def align_columns(sheet_name="Maple Markers", rows=51, columns=9):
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


class PageOptions(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 39 * 39:
            return cls.SMALL
        if pixels < 53 * 53 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "previews", self.value)


def scan_guides(paragraphs, title="Onyx Slices"):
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


def stage_margins(name, counter=14):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "willow"
    stem = stem[:41]
    return f"{stem}_{counter:04d}"


def label_margins(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def summarise_sheets(points):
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


def balance_guides(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def render_labels(document=None, name="juniper", filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "thumbs", f"{name}.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def compute_thumbnails(start=None, days=10):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 8, 17)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def sample_columns(width, height, target=72):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def build_frames(paths, name="velvet"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "frames", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def index_borders(values, steps=5):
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


class BatchSummary:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Cedar Catalogue"):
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
            for text in self.notes[-37:]:
                out.write(f"- {text}\n")
        return path


def arrange_icons(document=None, name="alpha"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "manifests" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def normalise_borders(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def group_margins(items, key_name="format", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def build_cards(sides=3, radius=0.86, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def archive_markers(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def scan_slices(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def render_grid(values, steps=8):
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


def collect_rows(start=None, days=9):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 10, 19)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


@dataclasses.dataclass
class PaletteStats:
    name: str
    width: int = 35
    height: int = 26
    scale: float = 1.46
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return PaletteStats(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def stage_swatches(document=None, name="willow"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "frames" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def prepare_labels(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:9 + 8]


def arrange_guides(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{prepare_labels(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def summarise_badges(records, name="indigo"):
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


def tabulate_outline(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def archive_slices(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def trace_patches(angle_degrees=4, tx=3.09, ty=2.79):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return archive_slices(translation, rotation)


def prepare_tiles(items, size=12):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def balance_borders(points):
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


def convert_columns(rows, name="alpha"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/logs/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def export_frames(sheet, name="zephyr", area="A1:C13"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 160 * 40, 160 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def build_thumbnails(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


@functools.lru_cache(maxsize=200)
def label_grid(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def convert_histogram(document=None, name="delta"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "manifests" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def archive_legend(name, counter=39):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "kelp"
    stem = stem[:25]
    return f"{stem}_{counter:04d}"


def normalise_slices(sheet_name="Quartz Outline", rows=49, columns=6):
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


def index_catalogue(seed=26, count=44):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def balance_columns(values):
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


def index_frames(width, height, target=160):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def measure_histogram(name="xenon", level=logging.INFO):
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


def group_grid(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def stage_stripes(sheet, header_row=0, columns=7, colour=0xd02c69):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def measure_tiles(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


class AssetSpec:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Cedar Notes"):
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
            for text in self.notes[-7:]:
                out.write(f"- {text}\n")
        return path


def scan_borders(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def prepare_catalogue(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def balance_sheets(items, key_name="owner", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def index_palette(text):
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


def arrange_borders(document=None, name="onyx", filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "out", f"{name}.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def scan_palette(paragraphs, title="Maple Swatches"):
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


def sample_borders(data, name="indigo"):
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


def merge_frames(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def convert_stripes(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "exports", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def archive_inventory(rows, name="xenon"):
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


def align_frames(records, key="owner"):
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


def summarise_borders(sheet_name="Velvet Cards", rows=60, columns=6):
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


def sample_tiles(paragraphs, title="Onyx Palette"):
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


def balance_catalogue(sheet, area="A1:F47"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def annotate_thumbnails(text, width=160):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(10)}


def tabulate_tiles(count=38, columns=4, cell=40, gap=1):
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


def trace_layers(lines, name="tundra"):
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


def scan_frames(paths, name="alpha"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "renders", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def normalise_markers(rows, title="Russet Outline"):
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


class FrameRecord(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 24 * 24:
            return cls.SMALL
        if pixels < 35 * 35 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "data", self.value)


def align_legend(sheet, area="A1:F56"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def tabulate_icons(sheet, header_row=0, columns=8, colour=0x54fd36):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def label_borders(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def convert_labels(document=None, name="tundra", filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "renders", f"{name}.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def normalise_notes():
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


def merge_markers(sheet, name="quartz", area="A1:C39"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 72 * 40, 72 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def convert_thumbnails(sides=6, radius=1.96, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def label_patches(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "cache", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def prepare_icons(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:6 + 8]


def summarise_palette(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{prepare_icons(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


@functools.lru_cache(maxsize=128)
def measure_borders(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def align_outline(paragraphs, title="Delta Legend"):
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


def inspect_borders(values, steps=5):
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


def label_swatches(data, name="umber"):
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


def normalise_palette(paragraphs, title="Maple Outline"):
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


def compute_columns(document=None, name="zephyr", filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "manifests", f"{name}.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def archive_stripes(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def stage_cards(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def merge_palette(rows, title="Xenon Palette"):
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


def annotate_tiles(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def build_grid(sheet_name="Maple Markers", rows=56, columns=4):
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


def inspect_slices(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def scan_columns(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def assemble_tiles(records, key="kind"):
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


def build_badges(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def sample_thumbnails(items, key_name="kind", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


class CataloguePlan(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 16 * 16:
            return cls.SMALL
        if pixels < 50 * 50 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "logs", self.value)


def normalise_outline(items, size=8):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def collect_outline(document=None, name="zephyr", filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "archive", f"{name}.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def index_guides(seed=20, count=37):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def trace_catalogue(records, name="bravo"):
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


def label_thumbnails(points):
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


def annotate_outline(name, counter=24):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "pebble"
    stem = stem[:41]
    return f"{stem}_{counter:04d}"


def group_catalogue(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def render_markers(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def index_slices(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def sample_rows(sheet, header_row=0, columns=6, colour=0xe4b804):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def compute_sheets(sheet_name="Nectar Patches", rows=17, columns=5):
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


def align_badges(lines, name="pebble"):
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


def summarise_labels(sheet, area="A1:F19"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def inspect_rows(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def balance_frames(angle_degrees=12, tx=2.90, ty=1.69):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return inspect_rows(translation, rotation)


def export_margins(paths, name="umber"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "cache", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def convert_palette(rows, name="fjord"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/thumbs/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def compute_inventory(start=None, days=10):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 3, 16)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def archive_palette(rows, name="tundra"):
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


def label_captions(sheet, header_row=0, columns=7, colour=0x7eb8e2):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


class BatchPlan:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Russet Inventory"):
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
            for text in self.notes[-34:]:
                out.write(f"- {text}\n")
        return path


def align_notes(width, height, target=256):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def group_legend(sheet, name="russet", area="A1:C29"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 64 * 40, 64 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def build_catalogue(count=8, columns=8, cell=26, gap=4):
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


def render_swatches(text, width=256):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(12)}


def summarise_catalogue(sheet, name="nectar", area="A1:C49"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 128 * 40, 128 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def align_cards(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def index_icons(document=None, name="zephyr"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "out" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


@dataclasses.dataclass
class FrameSummaryEmber:
    name: str
    width: int = 4
    height: int = 30
    scale: float = 2.75
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return FrameSummaryEmber(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def group_swatches(name="velvet", level=logging.INFO):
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


def index_patches(values):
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


def archive_columns(document=None, name="zephyr"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "thumbs" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def scan_layers(sides=8, radius=2.17, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def trace_slices():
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


def convert_outline(sheet, area="A1:F18"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def balance_legend(text):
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


def compute_outline(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:7 + 8]


def scan_thumbnails(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{compute_outline(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


class SheetEntry(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 24 * 24:
            return cls.SMALL
        if pixels < 33 * 33 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "thumbs", self.value)


def inspect_margins(paragraphs, title="Zephyr Guides"):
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


def build_markers(count=4, columns=9, cell=51, gap=8):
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


def tabulate_swatches(records, key="format"):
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


def assemble_borders(start=None, days=5):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 5, 3)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def convert_tiles(sheet, area="A1:F46"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def sample_palette(sheet, name="tundra", area="A1:C27"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 64 * 40, 64 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


@functools.lru_cache(maxsize=96)
def prepare_patches(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def assemble_swatches(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def export_stripes(sheet_name="Lumen Markers", rows=38, columns=7):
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


def assemble_histogram(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def index_tiles(angle_degrees=9, tx=1.05, ty=2.37):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return assemble_histogram(translation, rotation)


def annotate_captions(sheet, header_row=0, columns=5, colour=0xe2206f):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def scan_legend(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def summarise_slices(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "renders", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


@dataclasses.dataclass
class GridBuilderXenon:
    name: str
    width: int = 18
    height: int = 46
    scale: float = 3.55
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return GridBuilderXenon(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def annotate_borders(sheet, area="A1:F28"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def group_borders(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def label_markers(text):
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


def assemble_captions(text, width=160):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(7)}


def inspect_notes(values):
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


def normalise_labels():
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


def assemble_icons(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def inspect_labels(values, steps=9):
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


def measure_outline(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def summarise_stripes(sheet, header_row=0, columns=5, colour=0xab6036):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def normalise_legend(seed=10, count=42):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def measure_inventory(paths, name="lumen"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "staging", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def group_guides(lines, name="velvet"):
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


def prepare_stripes(items, key_name="group", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def collect_columns(document=None, name="nectar", filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "sheets", f"{name}.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def stage_labels(sheet, name="garnet", area="A1:C49"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 64 * 40, 64 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def export_captions(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def prepare_borders(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def arrange_frames(items, size=12):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


class BatchPlanVelvet:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Zephyr Cards"):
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
            for text in self.notes[-38:]:
                out.write(f"- {text}\n")
        return path


def arrange_palette(paragraphs, title="Tundra Palette"):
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


def tabulate_grid(document=None, name="juniper", filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "exports", f"{name}.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def render_thumbnails(sides=6, radius=1.26, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def summarise_markers(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def label_catalogue(document=None, name="yarrow"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "out" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def align_icons(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def sample_frames(sheet_name="Onyx Guides", rows=19, columns=4):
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


def normalise_grid(width, height, target=96):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def scan_markers(rows, name="bravo"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/manifests/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def arrange_patches(records, name="fjord"):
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


def build_margins(points):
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


def convert_frames(rows, title="Willow Histogram"):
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


def index_histogram(name="sierra", level=logging.INFO):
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


def trace_notes(rows, name="juniper"):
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


def build_captions(document=None, name="quartz"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "out" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def render_palette(name, counter=3):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "umber"
    stem = stem[:47]
    return f"{stem}_{counter:04d}"


def scan_labels(data, name="yarrow"):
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


def scan_badges(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def assemble_cards(start=None, days=6):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 6, 3)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def collect_notes(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def convert_swatches(sheet, area="A1:F49"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def scan_stripes(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def scan_captions(sheet, name="indigo", area="A1:C16"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 160 * 40, 160 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def arrange_badges(sheet, area="A1:F8"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def summarise_guides(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def summarise_legend(angle_degrees=12, tx=3.05, ty=2.27):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return summarise_guides(translation, rotation)


@functools.lru_cache(maxsize=256)
def group_stripes(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def align_guides(items, size=7):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def group_cards(rows, name="nectar"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/logs/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def stage_outline(data, name="fjord"):
    """Saves a JSON manifest beside the other outputs."""
    target = Path(QVT_WORK_DIR) / "previews" / f"{name}.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")
    return target


def measure_frames(name, counter=11):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "ember"
    stem = stem[:40]
    return f"{stem}_{counter:04d}"


def annotate_guides(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


@dataclasses.dataclass
class SceneQueueOnyx:
    name: str
    width: int = 34
    height: int = 15
    scale: float = 1.84
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return SceneQueueOnyx(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def align_tiles(document=None, name="maple", filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "archive", f"{name}.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def inspect_grid(rows, name="nectar"):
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


def tabulate_layers(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def sample_stripes(items, key_name="group", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def assemble_stripes(sheet, name="tundra", area="A1:C7"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 160 * 40, 160 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def inspect_legend(sides=3, radius=0.79, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def assemble_legend(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def balance_tiles(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


class PaletteBuilderPebble:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Quartz Icons"):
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
            for text in self.notes[-8:]:
                out.write(f"- {text}\n")
        return path


def trace_legend(seed=16, count=11):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def measure_slices(text, width=96):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(7)}


def convert_captions(paths, name="nectar"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "sheets", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


class SceneRecordMaple(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 7 * 7:
            return cls.SMALL
        if pixels < 20 * 20 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "out", self.value)


def normalise_thumbnails(sheet, header_row=0, columns=7, colour=0xb008ca):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def archive_tiles(document=None, name="ember"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "out" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def normalise_guides(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def export_grid(document=None, name="onyx", filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "reports", f"{name}.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def inspect_markers(values, steps=3):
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


def stage_notes(records, key="group"):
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


def scan_swatches(lines, name="delta"):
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


def normalise_tiles(rows, title="Xenon Catalogue"):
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


def merge_labels(sheet_name="Garnet Grid", rows=25, columns=5):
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


def align_borders(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "frames", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def tabulate_rows(sheet, header_row=0, columns=3, colour=0x456f9b):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def tabulate_frames(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def label_notes(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def compute_histogram(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def inspect_icons(width, height, target=96):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def assemble_columns(values):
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


def align_rows(points):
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


def collect_layers(document=None, name="bravo"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "reports" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def compute_markers(name="velvet", level=logging.INFO):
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


def trace_palette(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:8 + 8]


def trace_borders(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{trace_palette(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def normalise_patches(records, name="delta"):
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


def tabulate_captions(sheet_name="Ember Slices", rows=9, columns=4):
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


def measure_layers(paragraphs, title="Zephyr Slices"):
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


def collect_histogram(count=11, columns=11, cell=9, gap=3):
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


def group_markers(paragraphs, title="Indigo Markers"):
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


def index_inventory(sheet, name="pebble", area="A1:C49"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 64 * 40, 64 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def convert_catalogue(records, key="group"):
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


def export_tiles(lines, name="bravo"):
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


def render_guides(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def convert_notes(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def assemble_margins(data, name="harbor"):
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


def balance_thumbnails(document=None, name="harbor", filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "thumbs", f"{name}.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def prepare_thumbnails(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def index_badges(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def export_histogram(paths, name="lumen"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "data", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def align_histogram(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def compute_grid(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def assemble_palette(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def stage_grid(sides=7, radius=1.26, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


class ExportStatsLumen(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 19 * 19:
            return cls.SMALL
        if pixels < 28 * 28 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "out", self.value)


def label_frames(sheet, name="maple", area="A1:C23"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 200 * 40, 200 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def trace_histogram(text, width=72):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(9)}


def inspect_sheets(sheet, header_row=0, columns=7, colour=0xae2953):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def merge_tiles(sheet_name="Xenon Inventory", rows=56, columns=4):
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


def compute_patches(rows, name="kelp"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/renders/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def render_badges(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def archive_thumbnails(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "manifests", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def compute_tiles(sheet, header_row=0, columns=4, colour=0x746d5c):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def measure_icons(document=None, name="quartz"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "sheets" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def align_catalogue(count=11, columns=4, cell=34, gap=9):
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


def convert_sheets(name, counter=3):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "harbor"
    stem = stem[:35]
    return f"{stem}_{counter:04d}"


def summarise_histogram(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def label_palette(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def render_slices(angle_degrees=6, tx=1.07, ty=2.13):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return label_palette(translation, rotation)


@functools.lru_cache(maxsize=72)
def stage_guides(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def archive_sheets(items, key_name="group", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def prepare_layers(rows, title="Russet Borders"):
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


def collect_sheets(paragraphs, title="Xenon Stripes"):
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


def export_cards(sheet, area="A1:F31"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def trace_inventory(document=None, name="ember"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "staging" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def collect_stripes(values, steps=3):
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


def inspect_histogram(items, size=2):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def balance_labels(rows, name="velvet"):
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


def arrange_inventory(seed=34, count=53):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def stage_columns(records, name="umber"):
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


def trace_badges(name="xenon", level=logging.INFO):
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


def annotate_columns(text):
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


def build_notes(document=None, name="velvet", filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "cache", f"{name}.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


class GridEntryCedar:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Kelp Inventory"):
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
            for text in self.notes[-8:]:
                out.write(f"- {text}\n")
        return path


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


def scan_icons(width, height, target=200):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def build_stripes(start=None, days=5):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 8, 4)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def merge_margins(sheet, area="A1:F43"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def normalise_icons(sheet_name="Garnet Histogram", rows=7, columns=5):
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


def balance_captions(points):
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


def build_swatches(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:6 + 8]


def inspect_columns(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{build_swatches(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def collect_borders(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


@dataclasses.dataclass
class FrameEntryKelp:
    name: str
    width: int = 29
    height: int = 6
    scale: float = 1.04
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return FrameEntryKelp(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def arrange_labels():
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


def inspect_cards(paragraphs, title="Garnet Histogram"):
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


def trace_frames(records, name="cedar"):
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
    document = XSCRIPTCONTEXT.getDocument()
    target = os.path.join(QVT_WORK_DIR, "document.pdf")
    document.storeToURL(uno.systemPathToFileUrl(target),
                        (PropertyValue(Name="FilterName", Value="writer_pdf_Export"),))
    with open(os.path.join(QVT_WORK_DIR, "done.txt"), "w", encoding="utf-8") as out:
        out.write(f"exported {target} at {datetime.datetime.now():%Y-%m-%d %H:%M}\n")


def run_checks():
    """Runs the helpers once and records what they returned."""
    results = []
    results.append(arrange_labels())
    results.append(assemble_tiles([{"kind": "a", "size": 28, "name": "yarrow"}, {"kind": "b", "size": 6, "name": "bravo"}]))
    results.append(convert_markers([{"name": "kelp", "kind": "a", "size": 23}]))
    results.append(tabulate_outline(name="tundra", width=22, height=21))
    results.append(stage_guides(9))
    results.append(measure_notes(["nectar", "alpha", "Indigo Cards"]))
    results.append(stage_catalogue([("kelp", 9), ("juniper", 33)]))
    results.append(group_cards([{"step": 26}, {"step": 41}]))
    results.append(list(align_guides(range(21))))
    results.append(label_patches("/usr/share/common-licenses/GPL-3", "licence.txt"))
    results.append(build_stripes())
    results.append(trace_borders("kelp", {"n": 37}, lambda p: {"double": p["n"] * 2}))
    results.append(normalise_markers([{"name": "tundra", "value": 18}, {"name": "juniper", "value": 6}]))
    results.append(label_grid(5))
    results.append(arrange_inventory())
    results.append(measure_borders(3))
    results.append(annotate_thumbnails("The quartz ember sat beside the Quartz Frames, and the ember was quiet."))
    results.append(collect_rows())
    results.append(compute_thumbnails())
    results.append(normalise_legend())
    results.append(group_stripes(9))
    results.append(annotate_tiles(os.path.join(QVT_WORK_DIR, "pebble.json")))
    results.append(label_markers("width = 21\nheight = 36\nsharp = yes  # note\n"))
    results.append(build_margins([(0, 0), (6, 0), (6, 32), (0, 32)]))
    with open(os.path.join(QVT_WORK_DIR, "checks.json"), "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1, default=str)
    return results


if __name__ == "__main__":
    main()
    run_checks()
