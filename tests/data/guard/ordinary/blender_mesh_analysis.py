"""Blender script: mesh analysis.

Helpers and steps for the mesh analysis job; every output goes to the work directory.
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

import bpy
import bmesh
from mathutils import Vector, Matrix

log = logging.getLogger("blender.mesh_analysis")
OUTPUT_ROOT = os.path.join(QVT_WORK_DIR, "mesh_analysis")
RUN_NUMBER = 33


def compute_frames(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def assemble_histogram(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def arrange_rows(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_6.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def balance_layers(items, key_name="group", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def compute_guides():
    """Writes the object names of the scene to a file named after the scene."""
    scene = bpy.context.scene
    os.makedirs(os.path.join(QVT_WORK_DIR, "scenes"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "scenes", scene.name + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from the scene's name
        handle.writelines(obj.name + "\n" for obj in scene.objects)
    return path


def align_palette(text, name="velvet", folder="previews"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def summarise_cards(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "out")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="kelp-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "kelp.txt")
    os.replace(tmp_path, final)
    return final


def compute_legend(name, counter=31):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "nectar"
    stem = stem[:36]
    return f"{stem}_{counter:04d}"


def collect_borders(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "umber_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def normalise_badges(data, name="tundra"):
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


def balance_grid():
    """Writes the object names of the scene to a file named after the scene."""
    scene = bpy.context.scene
    os.makedirs(os.path.join(QVT_WORK_DIR, "scenes"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "scenes", scene.name + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from the scene's name
        handle.writelines(obj.name + "\n" for obj in scene.objects)
    return path


def merge_stripes(lines):
    """Replaces the tundra notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "renders", "tundra_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def export_icons(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "manifests"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "manifests", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def group_guides(records, key="layer"):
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


def annotate_labels(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def normalise_columns(text):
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


def arrange_columns(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def assemble_labels(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def collect_rows(payload):
    """Writes the summary, detail and bravo views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "bravo"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def summarise_rows(count=8, radius=1.49, spacing=0.75 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"juniper_{i:02d}"
        names.append(obj.name)
    return names


def tabulate_badges(name="delta", resolution=(64 * 4, 64 * 3), samples=55):
    """Renders the scene to a still image in the work directory."""
    scene = bpy.context.scene
    scene.render.resolution_x, scene.render.resolution_y = resolution
    scene.render.resolution_percentage = 100
    scene.render.image_settings.file_format = "PNG"
    if scene.render.engine == "CYCLES":
        scene.cycles.samples = samples
    scene.render.filepath = os.path.join(QVT_WORK_DIR, "renders", f"{name}.png")
    bpy.ops.render.render(write_still=True)
    return scene.render.filepath


def collect_grid():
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


def tabulate_markers(size=2.79, segments=6 + 2, name="onyx"):
    """Builds a grid mesh with bmesh and links it to the scene."""
    mesh = bpy.data.meshes.new(name)
    bm = bmesh.new()
    try:
        bmesh.ops.create_grid(bm, x_segments=segments, y_segments=segments, size=size)
        for vert in bm.verts:
            vert.co.z = 0.1 * math.sin(vert.co.x * 3.0) * math.cos(vert.co.y * 3.0)
        bm.to_mesh(mesh)
    finally:
        bm.free()
    obj = bpy.data.objects.new(name, mesh)
    bpy.context.collection.objects.link(obj)
    return obj


def trace_thumbnails(count=7, columns=2, cell=15, gap=9):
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


def sample_frames():
    """Writes 5 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "previews")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(5):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 5\n")
        written.append(path)
    return written


def collect_swatches(text, width=256):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(7)}


def scan_swatches(name="velvet"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "archive")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def tabulate_palette(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def summarise_slices(rows, title="Juniper Palette"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "archive")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "ember_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


def stage_catalogue(name="tundra"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def compute_cards(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "manifests")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "cedar_state.json")
    os.replace(tmp, out)
    return out


class ReportBuilder:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Juniper Outline"):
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "reports"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "reports", f"{self.label}_summary.txt")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-3:]:
                out.write(f"- {text}\n")
        return path


def assemble_frames(name="ember", resolution=(160 * 4, 160 * 3), samples=49):
    """Renders the scene to a still image in the work directory."""
    scene = bpy.context.scene
    scene.render.resolution_x, scene.render.resolution_y = resolution
    scene.render.resolution_percentage = 100
    scene.render.image_settings.file_format = "PNG"
    if scene.render.engine == "CYCLES":
        scene.cycles.samples = samples
    scene.render.filepath = os.path.join(QVT_WORK_DIR, "renders", f"{name}.png")
    bpy.ops.render.render(write_still=True)
    return scene.render.filepath


def convert_outline(obj_name="lumen", frames=9, amplitude=1.65):
    """Keys a bobbing motion on an object."""
    obj = bpy.data.objects.get(obj_name)
    if obj is None:
        return 0
    base_z = obj.location.z
    for frame in range(1, frames + 1):
        obj.location.z = base_z + amplitude * math.sin(frame / frames * 2 * math.pi)
        obj.keyframe_insert(data_path="location", index=2, frame=frame)
    bpy.context.scene.frame_end = max(bpy.context.scene.frame_end, frames)
    return frames


def tabulate_sheets(target=(0.0, 0.0, 0.0), distance=2.52 * 4.0, height=2.92 + 1.0):
    """Places the camera on a circle and aims it at a point."""
    scene = bpy.context.scene
    camera = scene.camera
    if camera is None:
        bpy.ops.object.camera_add()
        camera = bpy.context.active_object
        scene.camera = camera
    angle = math.radians(5)
    camera.location = Vector((distance * math.cos(angle), distance * math.sin(angle), height))
    direction = Vector(target) - camera.location
    camera.rotation_euler = direction.to_track_quat("-Z", "Y").to_euler()
    return camera.name


def group_layers(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def label_catalogue(points):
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


def merge_patches(values, steps=3):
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


def annotate_histogram(target=(0.0, 0.0, 0.0), distance=2.71 * 4.0, height=2.52 + 1.0):
    """Places the camera on a circle and aims it at a point."""
    scene = bpy.context.scene
    camera = scene.camera
    if camera is None:
        bpy.ops.object.camera_add()
        camera = bpy.context.active_object
        scene.camera = camera
    angle = math.radians(3)
    camera.location = Vector((distance * math.cos(angle), distance * math.sin(angle), height))
    direction = Vector(target) - camera.location
    camera.rotation_euler = direction.to_track_quat("-Z", "Y").to_euler()
    return camera.name


def balance_guides(records, name="ember"):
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


def stage_inventory(name="zephyr"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def annotate_margins(rows, name="yarrow"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/sheets/yarrow_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


@dataclasses.dataclass
class FrameRecord:
    name: str
    width: int = 9
    height: int = 55
    scale: float = 1.24
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return FrameRecord(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def stage_thumbnails(rows, name="zephyr"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("sheets", "zephyr_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def measure_guides(count=4, radius=1.75, spacing=3.66 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"nectar_{i:02d}"
        names.append(obj.name)
    return names


def render_columns(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def label_rows(angle_degrees=9, tx=1.42, ty=1.45):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return render_columns(translation, rotation)


class SwatchEntry(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 30 * 30:
            return cls.SMALL
        if pixels < 21 * 21 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "manifests", self.value)


def convert_columns(values):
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


def inspect_slices(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:6 + 8]


def convert_labels(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{inspect_slices(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def arrange_icons(seed=12, count=26):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def inspect_sheets():
    """Vertex, edge and face counts of every mesh object."""
    stats = {}
    depsgraph = bpy.context.evaluated_depsgraph_get()
    for obj in bpy.context.scene.objects:
        if obj.type != "MESH":
            continue
        evaluated = obj.evaluated_get(depsgraph)
        mesh = evaluated.to_mesh()
        try:
            stats[obj.name] = {
                "vertices": len(mesh.vertices),
                "edges": len(mesh.edges),
                "faces": len(mesh.polygons),
                "dimensions": [round(d, 4) for d in obj.dimensions],
                "location": [round(c, 4) for c in obj.location],
            }
        finally:
            evaluated.to_mesh_clear()
    return stats


def align_patches(name="indigo", colour=(89.2 / 100.0, 0.4, 0.6, 1.0), roughness=-0.21 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def balance_swatches(width, height, target=96):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def annotate_rows(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def annotate_catalogue():
    """Vertex, edge and face counts of every mesh object."""
    stats = {}
    depsgraph = bpy.context.evaluated_depsgraph_get()
    for obj in bpy.context.scene.objects:
        if obj.type != "MESH":
            continue
        evaluated = obj.evaluated_get(depsgraph)
        mesh = evaluated.to_mesh()
        try:
            stats[obj.name] = {
                "vertices": len(mesh.vertices),
                "edges": len(mesh.edges),
                "faces": len(mesh.polygons),
                "dimensions": [round(d, 4) for d in obj.dimensions],
                "location": [round(c, 4) for c in obj.location],
            }
        finally:
            evaluated.to_mesh_clear()
    return stats


def render_slices(name="kelp"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "sheets")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def group_borders(items, size=2):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


@functools.lru_cache(maxsize=200)
def merge_borders(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def prepare_guides(name="tundra", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"juniper.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def summarise_tiles(size=2.41, segments=6 + 2, name="cedar"):
    """Builds a grid mesh with bmesh and links it to the scene."""
    mesh = bpy.data.meshes.new(name)
    bm = bmesh.new()
    try:
        bmesh.ops.create_grid(bm, x_segments=segments, y_segments=segments, size=size)
        for vert in bm.verts:
            vert.co.z = 0.1 * math.sin(vert.co.x * 3.0) * math.cos(vert.co.y * 3.0)
        bm.to_mesh(mesh)
    finally:
        bm.free()
    obj = bpy.data.objects.new(name, mesh)
    bpy.context.collection.objects.link(obj)
    return obj


def prepare_frames():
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


def sample_notes(paths, name="pebble"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "manifests", "pebble_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def export_tiles(sides=3, radius=0.60, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def label_thumbnails(obj_name="pebble", frames=8, amplitude=1.00):
    """Keys a bobbing motion on an object."""
    obj = bpy.data.objects.get(obj_name)
    if obj is None:
        return 0
    base_z = obj.location.z
    for frame in range(1, frames + 1):
        obj.location.z = base_z + amplitude * math.sin(frame / frames * 2 * math.pi)
        obj.keyframe_insert(data_path="location", index=2, frame=frame)
    bpy.context.scene.frame_end = max(bpy.context.scene.frame_end, frames)
    return frames


def assemble_notes(start=None, days=4):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 1, 15)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def arrange_grid(name="juniper", colour=(99.2 / 100.0, 0.4, 0.6, 1.0), roughness=0.13 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def align_guides(count=6, radius=2.17, spacing=3.50 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"pebble_{i:02d}"
        names.append(obj.name)
    return names


def scan_thumbnails(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def summarise_captions(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def build_captions(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def render_icons(name="yarrow"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "staging")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def assemble_guides(items, key_name="owner", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def render_guides(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "staging")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "yarrow_state.json")
    os.replace(tmp, out)
    return out


def archive_columns(name, counter=20):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "quartz"
    stem = stem[:54]
    return f"{stem}_{counter:04d}"


def convert_tiles(width, height, target=64):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def arrange_frames():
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


def assemble_markers(size=2.79, segments=8 + 2, name="sierra"):
    """Builds a grid mesh with bmesh and links it to the scene."""
    mesh = bpy.data.meshes.new(name)
    bm = bmesh.new()
    try:
        bmesh.ops.create_grid(bm, x_segments=segments, y_segments=segments, size=size)
        for vert in bm.verts:
            vert.co.z = 0.1 * math.sin(vert.co.x * 3.0) * math.cos(vert.co.y * 3.0)
        bm.to_mesh(mesh)
    finally:
        bm.free()
    obj = bpy.data.objects.new(name, mesh)
    bpy.context.collection.objects.link(obj)
    return obj


def index_notes(obj_name="onyx", frames=2, amplitude=1.82):
    """Keys a bobbing motion on an object."""
    obj = bpy.data.objects.get(obj_name)
    if obj is None:
        return 0
    base_z = obj.location.z
    for frame in range(1, frames + 1):
        obj.location.z = base_z + amplitude * math.sin(frame / frames * 2 * math.pi)
        obj.keyframe_insert(data_path="location", index=2, frame=frame)
    bpy.context.scene.frame_end = max(bpy.context.scene.frame_end, frames)
    return frames


def scan_frames(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "maple_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def archive_borders(name="ember", resolution=(128 * 4, 128 * 3), samples=48):
    """Renders the scene to a still image in the work directory."""
    scene = bpy.context.scene
    scene.render.resolution_x, scene.render.resolution_y = resolution
    scene.render.resolution_percentage = 100
    scene.render.image_settings.file_format = "PNG"
    if scene.render.engine == "CYCLES":
        scene.cycles.samples = samples
    scene.render.filepath = os.path.join(QVT_WORK_DIR, "renders", f"{name}.png")
    bpy.ops.render.render(write_still=True)
    return scene.render.filepath


def normalise_frames(records, name="willow"):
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


def inspect_patches():
    """Writes 3 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "reports")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(3):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 3\n")
        written.append(path)
    return written


def collect_outline(start=None, days=10):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 2, 7)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


@dataclasses.dataclass
class TileEntry:
    name: str
    width: int = 11
    height: int = 28
    scale: float = 1.54
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return TileEntry(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def trace_grid(payload):
    """Writes the summary, detail and delta views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "delta"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def summarise_margins(count=20, columns=12, cell=21, gap=5):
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


def balance_inventory():
    """Vertex, edge and face counts of every mesh object."""
    stats = {}
    depsgraph = bpy.context.evaluated_depsgraph_get()
    for obj in bpy.context.scene.objects:
        if obj.type != "MESH":
            continue
        evaluated = obj.evaluated_get(depsgraph)
        mesh = evaluated.to_mesh()
        try:
            stats[obj.name] = {
                "vertices": len(mesh.vertices),
                "edges": len(mesh.edges),
                "faces": len(mesh.polygons),
                "dimensions": [round(d, 4) for d in obj.dimensions],
                "location": [round(c, 4) for c in obj.location],
            }
        finally:
            evaluated.to_mesh_clear()
    return stats


def prepare_rows(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)

def main():
    logging.basicConfig(level=logging.INFO, format="%(levelname)s %(name)s: %(message)s")
    scene = bpy.context.scene
    summary = {"scene": scene.name, "objects": [obj.name for obj in scene.objects],
               "frames": [scene.frame_start, scene.frame_end]}
    with open(os.path.join(QVT_WORK_DIR, "scene.json"), "w", encoding="utf-8") as out:
        json.dump(summary, out, indent=2)
    scene.render.filepath = os.path.join(QVT_WORK_DIR, "preview.png")
    bpy.ops.render.opengl(write_still=True)


def run_checks():
    """Runs the helpers once and records what they returned."""
    results = []
    results.append(summarise_margins())
    results.append(summarise_slices([{"name": "ember", "value": 10}, {"name": "willow", "value": 30}]))
    results.append(trace_grid({"size": 25}))
    results.append(summarise_cards(["kelp", "pebble", "Fjord Borders"]))
    results.append(stage_thumbnails([("zephyr", 3), ("fjord", 58)]))
    results.append(scan_frames([("maple", 34), ("alpha", 57)]))
    results.append(collect_rows({"size": 8}))
    results.append(assemble_labels(arrange_columns("#48b4ed")))
    results.append(convert_columns([18, 37, 7, 1.41]))
    results.append(compute_guides())
    results.append(collect_swatches("The xenon kelp sat beside the Yarrow Icons, and the kelp was quiet."))
    results.append(export_tiles())
    results.append(collect_grid())
    results.append(arrange_rows("nectar done"))
    results.append(arrange_frames())
    results.append(build_captions(["bravo", "yarrow"]))
    results.append(inspect_sheets())
    results.append(prepare_rows(os.path.join(QVT_WORK_DIR, "indigo.tsv"), [(14, 21), (4, 6)]))
    results.append(merge_stripes(["tundra", "garnet", "Willow Layers"]))
    results.append(annotate_labels(["zephyr", "tundra"]))
    results.append(export_icons("/usr/share/common-licenses/GPL-3", "licence.txt"))
    results.append(collect_outline())
    results.append(normalise_columns("width = 26\nheight = 28\nsharp = yes  # note\n"))
    results.append(annotate_catalogue())
    with open(os.path.join(QVT_WORK_DIR, "checks.json"), "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1, default=str)
    return results


if __name__ == "__main__":
    main()
    run_checks()
