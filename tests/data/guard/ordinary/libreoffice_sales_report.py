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
RUN_NUMBER = 41


def compute_sheets(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def tabulate_cards(document=None, name="xenon"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "staging" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)  # path from parameter name
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def convert_markers(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "alpha_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def annotate_grid(sheet, area="A1:F60"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def label_badges(text):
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


def convert_cards(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_12.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def sample_labels(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def assemble_captions(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def measure_swatches(lines):
    """Replaces the umber notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "sheets", "umber_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def collect_sheets(paragraphs, title="Umber Palette"):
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


def tabulate_tiles():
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


def prepare_cards(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def export_histogram(records, key="owner"):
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


def export_captions(name="garnet", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"lumen.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def assemble_histogram(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def measure_tiles(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def stage_margins(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def annotate_rows(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def inspect_stripes():
    """Writes 10 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "cache")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(10):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 10\n")
        written.append(path)
    return written


def export_slices(document=None, filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "staging", "bravo.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def normalise_cards(sheet, header_row=0, columns=9, colour=0xc29ef8):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def align_swatches(payload):
    """Writes the summary, detail and cedar views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "cedar"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def stage_frames(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def stage_inventory(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def stage_notes(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "out")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "quartz_state.json")
    os.replace(tmp, out)
    return out


class SheetOptions(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 29 * 29:
            return cls.SMALL
        if pixels < 50 * 50 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "cache", self.value)


@functools.lru_cache(maxsize=128)
def trace_sheets(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def archive_catalogue(text, name="sierra", folder="cache"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def summarise_histogram(document=None, name="zephyr"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "renders" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)  # path from parameter name
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def group_captions(sheet_name="Bravo Histogram", rows=26, columns=6):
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


def collect_icons():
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


def summarise_borders(values):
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


def collect_thumbnails(sheet, name="indigo", area="A1:C33"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 200 * 40, 200 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def group_markers(items, size=7):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def merge_inventory(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "renders"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "renders", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def convert_layers(rows, name="cedar"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("thumbs", "cedar_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def balance_frames(count=26, columns=3, cell=43, gap=4):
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


def assemble_borders(rows, name="cedar"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/frames/cedar_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def export_legend(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def annotate_guides(angle_degrees=6, tx=2.79, ty=1.46):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return export_legend(translation, rotation)


def annotate_catalogue(document=None, filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "data", "yarrow.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def group_grid(records, name="tundra"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, "tundra_items.sqlite3")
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


def compute_grid(points):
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


def arrange_notes(data, name="delta"):
    """Saves a JSON manifest beside the other outputs."""
    folder = Path(QVT_WORK_DIR) / "sheets"
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / f"{name}.json"
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")  # path from parameter name
    return target


class SheetSummary:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Nectar Margins"):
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
            for text in self.notes[-28:]:
                out.write(f"- {text}\n")
        return path


@dataclasses.dataclass
class PaletteBuilder:
    name: str
    width: int = 10
    height: int = 23
    scale: float = 3.78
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


def summarise_thumbnails(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def inspect_layers(sheet, name="ember", area="A1:C11"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 64 * 40, 64 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def balance_outline(width, height, target=200):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def prepare_columns(sheet, header_row=0, columns=4, colour=0xd52a77):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def stage_icons(text, width=64):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(5)}


def sample_inventory(seed=14, count=34):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def merge_markers(rows, title="Umber Slices"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "archive")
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


def tabulate_badges(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "archive")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="xenon-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "xenon.txt")
    os.replace(tmp_path, final)
    return final


def index_swatches(name, counter=38):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "onyx"
    stem = stem[:24]
    return f"{stem}_{counter:04d}"


def stage_captions(paragraphs, title="Bravo Palette"):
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


def measure_frames(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def group_patches(paths, name="sierra"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "archive", "sierra_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def label_icons(sheet_name="Garnet Histogram", rows=58, columns=7):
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


def tabulate_catalogue(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:6 + 8]


def inspect_markers(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{tabulate_catalogue(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def balance_columns():
    """Writes the sheet names of the document to a file named after its title."""
    document = XSCRIPTCONTEXT.getDocument()
    os.makedirs(os.path.join(QVT_WORK_DIR, "sheets"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "sheets", document.getTitle() + ".txt")
    with open(out, "w", encoding="utf-8") as handle:  # path from the document's title
        handle.writelines(name + "\n" for name in document.Sheets.getElementNames())
    return out


def scan_patches(sheet, area="A1:F27"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def summarise_captions():
    """Writes the sheet names of the document to a file named after its title."""
    document = XSCRIPTCONTEXT.getDocument()
    os.makedirs(os.path.join(QVT_WORK_DIR, "sheets"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "sheets", document.getTitle() + ".txt")
    with open(out, "w", encoding="utf-8") as handle:  # path from the document's title
        handle.writelines(name + "\n" for name in document.Sheets.getElementNames())
    return out


def trace_palette(start=None, days=5):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 9, 15)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def stage_guides(sides=8, radius=0.49, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def scan_thumbnails(values, steps=3):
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


def collect_grid(items, key_name="kind", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def align_catalogue(sheet, header_row=0, columns=4, colour=0x392223):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def index_icons(name, counter=18):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "sierra"
    stem = stem[:60]
    return f"{stem}_{counter:04d}"


def prepare_layers(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_10.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def inspect_patches(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:3 + 8]


def build_layers(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{inspect_patches(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def render_captions(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def sample_layers(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def convert_rows(records, key="layer"):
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


def group_palette(sheet_name="Nectar Legend", rows=19, columns=5):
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


def arrange_labels(lines):
    """Replaces the indigo notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "out", "indigo_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def merge_slices(sheet, header_row=0, columns=7, colour=0x1608b6):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def archive_labels(count=12, columns=5, cell=5, gap=7):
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


def measure_grid(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "fjord_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def archive_markers(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def collect_captions(document=None, filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "thumbs", "alpha.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def assemble_guides(text, name="kelp", folder="exports"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def inspect_histogram(width, height, target=128):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def assemble_columns(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "cache"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "cache", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def inspect_frames(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "thumbs")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "russet_state.json")
    os.replace(tmp, out)
    return out


@functools.lru_cache(maxsize=160)
def export_cards(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def annotate_inventory(data, name="harbor"):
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


def render_patches(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def export_rows(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def trace_icons(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def compute_captions(payload):
    """Writes the summary, detail and bravo views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "bravo"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


@dataclasses.dataclass
class PageEntry:
    name: str
    width: int = 4
    height: int = 21
    scale: float = 1.46
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return PageEntry(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


class BatchSummary(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 12 * 12:
            return cls.SMALL
        if pixels < 10 * 10 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "data", self.value)


def prepare_histogram():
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


def compute_palette(rows, name="tundra"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/manifests/tundra_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def stage_histogram():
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


def measure_captions():
    """Writes 7 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "staging")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(7):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 7\n")
        written.append(path)
    return written


def balance_catalogue(values, steps=8):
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


def convert_patches(records, name="garnet"):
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


def prepare_labels(sheet_name="Fjord Tiles", rows=11, columns=9):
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


def stage_layers(text):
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


def label_tiles(sheet, name="kelp", area="A1:C7"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 160 * 40, 160 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def align_inventory(name="zephyr", level=logging.INFO):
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


def arrange_icons(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def normalise_slices(text, width=96):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(10)}


def balance_thumbnails(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def stage_palette(paragraphs, title="Quartz Slices"):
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


def compute_swatches(rows, name="maple"):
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


def assemble_markers(rows, title="Garnet Guides"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "logs")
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


def inspect_grid(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def annotate_cards(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def scan_catalogue(document=None, name="lumen"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "staging" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)  # path from parameter name
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def annotate_frames(items, size=5):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def summarise_stripes(sides=7, radius=0.99, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def trace_notes(items, key_name="owner", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def compute_rows():
    """Writes the sheet names of the document to a file named after its title."""
    document = XSCRIPTCONTEXT.getDocument()
    os.makedirs(os.path.join(QVT_WORK_DIR, "sheets"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "sheets", document.getTitle() + ".txt")
    with open(out, "w", encoding="utf-8") as handle:  # path from the document's title
        handle.writelines(name + "\n" for name in document.Sheets.getElementNames())
    return out


def label_rows(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "data")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="sierra-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "sierra.txt")
    os.replace(tmp_path, final)
    return final


def group_cards(paths, name="xenon"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "cache", "xenon_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def render_palette(sheet, area="A1:F52"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def normalise_sheets(sheet, area="A1:F20"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def assemble_cards(start=None, days=9):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 1, 4)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def label_markers(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def merge_columns(angle_degrees=11, tx=3.60, ty=0.61):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return label_markers(translation, rotation)


def merge_cards():
    """Writes the sheet names of the document to a file named after its title."""
    document = XSCRIPTCONTEXT.getDocument()
    os.makedirs(os.path.join(QVT_WORK_DIR, "sheets"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "sheets", document.getTitle() + ".txt")
    with open(out, "w", encoding="utf-8") as handle:  # path from the document's title
        handle.writelines(name + "\n" for name in document.Sheets.getElementNames())
    return out


def index_markers(values):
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


def tabulate_outline(document=None, name="cedar"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "renders" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)  # path from parameter name
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def index_rows(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def assemble_rows(sheet, name="nectar", area="A1:C25"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 96 * 40, 96 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def build_frames(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


class GridOptions:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Xenon Stripes"):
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
            for text in self.notes[-25:]:
                out.write(f"- {text}\n")
        return path


def trace_captions(document=None, filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "thumbs", "pebble.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def arrange_captions(paragraphs, title="Quartz Icons"):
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


def sample_icons(seed=20, count=59):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def prepare_notes(sheet, name="tundra", area="A1:C14"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 160 * 40, 160 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def trace_histogram():
    """Writes the sheet names of the document to a file named after its title."""
    document = XSCRIPTCONTEXT.getDocument()
    os.makedirs(os.path.join(QVT_WORK_DIR, "sheets"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "sheets", document.getTitle() + ".txt")
    with open(out, "w", encoding="utf-8") as handle:  # path from the document's title
        handle.writelines(name + "\n" for name in document.Sheets.getElementNames())
    return out


def measure_thumbnails(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def measure_margins(sheet, area="A1:F49"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def scan_labels(paragraphs, title="Lumen Outline"):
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


def archive_rows():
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


def build_margins(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def align_tiles(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def balance_margins(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_12.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def group_columns(sheet, header_row=0, columns=6, colour=0xd2797b):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def archive_sheets():
    """Writes the sheet names of the document to a file named after its title."""
    document = XSCRIPTCONTEXT.getDocument()
    os.makedirs(os.path.join(QVT_WORK_DIR, "sheets"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "sheets", document.getTitle() + ".txt")
    with open(out, "w", encoding="utf-8") as handle:  # path from the document's title
        handle.writelines(name + "\n" for name in document.Sheets.getElementNames())
    return out


def index_histogram(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


@functools.lru_cache(maxsize=96)
def annotate_palette(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def archive_badges(records, key="group"):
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


def compute_cards(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "willow_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def sample_badges(sheet_name="Willow Stripes", rows=10, columns=3):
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


def index_sheets(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def arrange_tiles(lines):
    """Replaces the zephyr notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "data", "zephyr_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def build_sheets(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def merge_margins(sheet, area="A1:F27"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def render_histogram():
    """Writes 10 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "reports")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(10):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 10\n")
        written.append(path)
    return written


def normalise_inventory(sheet_name="Onyx Rows", rows=51, columns=5):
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


def export_borders(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def tabulate_inventory(payload):
    """Writes the summary, detail and russet views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "russet"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def trace_columns(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def archive_outline(paragraphs, title="Maple Rows"):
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


def balance_layers(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "archive")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "bravo_state.json")
    os.replace(tmp, out)
    return out


def build_grid():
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


def scan_slices(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "previews")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="tundra-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "tundra.txt")
    os.replace(tmp_path, final)
    return final


def assemble_frames(text, name="bravo", folder="cache"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def inspect_notes(width, height, target=200):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def arrange_layers(data, name="xenon"):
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


def archive_slices(rows, name="pebble"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/reports/pebble_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def annotate_sheets(items, size=2):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def build_captions(start=None, days=7):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 2, 18)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def archive_cards(count=13, columns=7, cell=29, gap=5):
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


def inspect_icons(name="juniper", level=logging.INFO):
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


def align_cards(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def label_frames(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def measure_inventory(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:8 + 8]


def normalise_badges(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{measure_inventory(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def inspect_cards(rows, name="garnet"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("staging", "garnet_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def summarise_legend(items, key_name="kind", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def render_swatches(values, steps=8):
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


def annotate_stripes(name, counter=15):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "quartz"
    stem = stem[:55]
    return f"{stem}_{counter:04d}"


def arrange_badges(rows, title="Sierra Thumbnails"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "reports")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "yarrow_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


def inspect_outline(seed=30, count=49):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


class CatalogueSummarySierra(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 32 * 32:
            return cls.SMALL
        if pixels < 20 * 20 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "staging", self.value)


def convert_stripes(document=None, name="sierra"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "archive" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)  # path from parameter name
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def balance_badges(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "sheets"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "sheets", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


class JobSettingsEmber:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Juniper Stripes"):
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
            for text in self.notes[-19:]:
                out.write(f"- {text}\n")
        return path


def sample_frames(points):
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


def export_notes(document=None, filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "manifests", "bravo.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def index_captions(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def stage_sheets(sheet, name="onyx", area="A1:C36"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 128 * 40, 128 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def archive_captions(document=None, filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "logs", "pebble.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def render_markers(sides=9, radius=1.71, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def summarise_guides(text):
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


def merge_rows(sheet, header_row=0, columns=4, colour=0xebbe40):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def summarise_slices(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


@dataclasses.dataclass
class JobRecordYarrow:
    name: str
    width: int = 5
    height: int = 15
    scale: float = 2.34
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return JobRecordYarrow(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def align_histogram(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def render_sheets(angle_degrees=9, tx=1.63, ty=0.58):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return align_histogram(translation, rotation)


def sample_palette(values):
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


def tabulate_legend(paths, name="velvet"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "renders", "velvet_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def sample_legend(document=None, name="velvet"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "staging" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)  # path from parameter name
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def stage_stripes(records, name="onyx"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, "onyx_items.sqlite3")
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


def sample_notes(text, width=64):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(9)}


def trace_borders(rows, title="Cedar Icons"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "sheets")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "russet_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


def archive_patches(count=4, columns=7, cell=40, gap=2):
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


def tabulate_captions(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "cedar_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def index_grid(sheet, header_row=0, columns=5, colour=0x999d51):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def group_labels(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def measure_slices(angle_degrees=7, tx=1.54, ty=1.34):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return group_labels(translation, rotation)


def convert_histogram():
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


def measure_histogram(document=None, filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "thumbs", "cedar.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def inspect_columns(sheet, header_row=0, columns=6, colour=0x729631):
    """Bold header with a background colour and optimal column widths."""
    for column in range(columns):
        cell = sheet.getCellByPosition(column, header_row)
        cell.CharWeight = BOLD
        cell.CellBackColor = colour
        cell.HoriJustify = CENTER
    cols = sheet.getColumns()
    for column in range(columns):
        cols.getByIndex(column).OptimalWidth = True


def trace_slices(payload):
    """Writes the summary, detail and garnet views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "garnet"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def measure_guides():
    """Writes the sheet names of the document to a file named after its title."""
    document = XSCRIPTCONTEXT.getDocument()
    os.makedirs(os.path.join(QVT_WORK_DIR, "sheets"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "sheets", document.getTitle() + ".txt")
    with open(out, "w", encoding="utf-8") as handle:  # path from the document's title
        handle.writelines(name + "\n" for name in document.Sheets.getElementNames())
    return out


def assemble_notes(sheet_name="Lumen Notes", rows=51, columns=7):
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


def measure_catalogue(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_12.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def compute_patches(sheet, name="russet", area="A1:C54"):
    """Adds a chart of a range to a sheet."""
    charts = sheet.Charts
    if charts.hasByName(name):
        return charts.getByName(name)
    rectangle = Rectangle()
    rectangle.X, rectangle.Y, rectangle.Width, rectangle.Height = 1000, 1000, 256 * 40, 256 * 25
    address = sheet.getCellRangeByName(area).getRangeAddress()
    charts.addNewByName(name, rectangle, (address,), True, True)
    return charts.getByName(name)


def normalise_margins(width, height, target=200):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def export_markers(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "previews")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "onyx_state.json")
    os.replace(tmp, out)
    return out


def convert_notes(kind="scalc"):
    """Opens a new, hidden document of a kind."""
    desktop = XSCRIPTCONTEXT.getDesktop()
    hidden = PropertyValue(Name="Hidden", Value=True)
    return desktop.loadComponentFromURL(f"private:factory/{kind}", "_blank", 0, (hidden,))


def arrange_guides(values):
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


def scan_guides(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def compute_borders(data, name="pebble"):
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


def export_catalogue(document=None, name="maple"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "previews" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)  # path from parameter name
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def collect_rows():
    """Writes 4 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "previews")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(4):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 4\n")
        written.append(path)
    return written


def archive_margins(document=None, name="sierra"):
    """Stores a CSV copy of the active sheet in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    target = Path(QVT_WORK_DIR) / "data" / f"{name}.csv"
    target.parent.mkdir(parents=True, exist_ok=True)  # path from parameter name
    args = (PropertyValue(Name="FilterName", Value="Text - txt - csv (StarCalc)"),
            PropertyValue(Name="FilterOptions", Value="44,34,76,1"))
    document.storeToURL(target.as_uri(), args)
    return str(target)


def sample_borders(rows, name="ember"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/renders/ember_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def scan_grid(lines):
    """Replaces the quartz notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "renders", "quartz_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def convert_badges(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def collect_layers(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:9 + 8]


def tabulate_borders(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{collect_layers(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def trace_guides(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def stage_borders(paragraphs, title="Russet Tiles"):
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


def render_notes(records, name="umber"):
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


def normalise_borders(text, name="tundra", folder="out"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def export_frames(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def prepare_stripes():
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


def balance_stripes(records, key="kind"):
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


class FrameQueueQuartz:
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "data"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "data", f"{self.label}_summary.txt")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-8:]:
                out.write(f"- {text}\n")
        return path


def convert_outline(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def stage_markers(items, size=7):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def stage_patches(document=None, filter_name="calc_pdf_Export"):
    """Stores the document as PDF in the work directory."""
    document = document or XSCRIPTCONTEXT.getDocument()
    path = os.path.join(QVT_WORK_DIR, "manifests", "nectar.pdf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    url = uno.systemPathToFileUrl(path)
    args = (PropertyValue(Name="FilterName", Value=filter_name),
            PropertyValue(Name="Overwrite", Value=True))
    document.storeToURL(url, args)
    return path


def tabulate_icons():
    """Writes the sheet names of the document to a file named after its title."""
    document = XSCRIPTCONTEXT.getDocument()
    os.makedirs(os.path.join(QVT_WORK_DIR, "sheets"), exist_ok=True)
    out = os.path.join(QVT_WORK_DIR, "sheets", document.getTitle() + ".txt")
    with open(out, "w", encoding="utf-8") as handle:  # path from the document's title
        handle.writelines(name + "\n" for name in document.Sheets.getElementNames())
    return out


def scan_outline(sheet, area="A1:F33"):
    """Reads a range as a list of dicts keyed by the header row."""
    data = sheet.getCellRangeByName(area).getDataArray()
    if not data:
        return []
    header = [str(h).strip() or f"col{i}" for i, h in enumerate(data[0])]
    return [dict(zip(header, row)) for row in data[1:] if any(cell != "" for cell in row)]


def stage_slices(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def summarise_patches(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def tabulate_margins(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "archive"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "archive", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def balance_borders(rows, name="willow"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("sheets", "willow_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def label_stripes(text):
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


def build_columns(value, pattern="#,##0.00"):
    """The key of a number format, added to the document when missing."""
    document = XSCRIPTCONTEXT.getDocument()
    formats = document.getNumberFormats()
    locale = Locale()
    key = formats.queryKey(pattern, locale, False)
    if key == -1:
        key = formats.addNew(pattern, locale)
    return key


def index_catalogue(start=None, days=8):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 3, 13)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def convert_legend(items, key_name="group", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def arrange_palette(points):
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


def label_margins(paths, name="harbor"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "frames", "harbor_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path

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
    results.append(prepare_histogram())
    results.append(summarise_patches(stage_slices("#c5ba63")))
    results.append(prepare_cards(os.path.join(QVT_WORK_DIR, "tundra.tsv"), [(19, 35), (5, 5)]))
    results.append(inspect_icons().info("started"))
    results.append(measure_thumbnails(["maple", "russet"]))
    results.append(balance_badges("/usr/share/common-licenses/GPL-3", "licence.txt"))
    results.append(stage_margins(measure_tiles("#4e6653")))
    results.append(summarise_guides("width = 29\nheight = 28\nsharp = yes  # note\n"))
    results.append(scan_grid(["quartz", "zephyr", "Cedar Swatches"]))
    results.append(assemble_borders([{"step": 27}, {"step": 28}]))
    results.append(stage_frames(name="cedar", width=34, height=17))
    results.append(tabulate_inventory({"size": 15}))
    results.append(label_stripes("width = 17\nheight = 51\nsharp = yes  # note\n"))
    results.append(balance_thumbnails(os.path.join(QVT_WORK_DIR, "garnet.json")))
    results.append(measure_slices())
    results.append(trace_guides(os.path.join(QVT_WORK_DIR, "lumen.tsv"), [(30, 49), (5, 9)]))
    results.append(export_frames(name="lumen", width=12, height=14))
    results.append(render_histogram())
    results.append(balance_catalogue([i * 0.78 for i in range(5)]))
    results.append(list(group_markers(range(32))))
    results.append(convert_markers([("alpha", 27), ("fjord", 48)]))
    results.append(sample_borders([{"step": 36}, {"step": 44}]))
    results.append(normalise_slices("The quartz fjord sat beside the Delta Captions, and the fjord was quiet."))
    results.append(balance_layers({"group": "bravo"}))
    with open(os.path.join(QVT_WORK_DIR, "checks.json"), "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1, default=str)
    return results


if __name__ == "__main__":
    main()
    run_checks()
