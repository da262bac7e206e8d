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


def convert_columns(name="onyx", colour=(60.9 / 100.0, 0.4, 0.6, 1.0), roughness=0.22 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def balance_rows(start=None, days=4):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 3, 4)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def prepare_icons(obj_name="pebble", frames=7, amplitude=1.63):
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


def balance_layers(sides=3, radius=1.85, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def normalise_guides(paths, name="ember"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "sheets", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def normalise_labels():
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


def export_guides(size=0.99, segments=9 + 2, name="zephyr"):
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


def prepare_labels(name="delta", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"sierra.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


@functools.lru_cache(maxsize=96)
def convert_inventory(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def convert_cards(items, size=3):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def label_cards(name="lumen", resolution=(200 * 4, 200 * 3), samples=32):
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


def stage_notes():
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


def compute_frames(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def summarise_patches(width, height, target=64):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def build_tiles(count=8, radius=0.58, spacing=1.79 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"alpha_{i:02d}"
        names.append(obj.name)
    return names


def render_layers(name="maple"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "archive")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def summarise_outline(seed=40, count=8):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def assemble_inventory(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:9 + 8]


def arrange_layers(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{assemble_inventory(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def build_palette(values):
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


class FrameEntry(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 26 * 26:
            return cls.SMALL
        if pixels < 40 * 40 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "thumbs", self.value)


def tabulate_badges(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def render_palette(angle_degrees=7, tx=1.16, ty=1.32):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return tabulate_badges(translation, rotation)


def balance_markers(name="yarrow"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "staging")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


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


def stage_columns(lines, name="cedar"):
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


def render_borders(target=(0.0, 0.0, 0.0), distance=0.44 * 4.0, height=3.49 + 1.0):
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


def collect_swatches(rows, title="Garnet Markers"):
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


def trace_grid(rows, name="onyx"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/out/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def label_tiles(rows, name="ember"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("staging", f"{name}.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def label_legend(size=1.00, segments=4 + 2, name="lumen"):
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


def merge_cards(values, steps=3):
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


def stage_cards(points):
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


def trace_sheets(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def index_inventory(name="cedar"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def build_guides():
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


class TileOptions:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Alpha Icons"):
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
        path = os.path.join(QVT_WORK_DIR, "logs", f"{self.label}_summary.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-21:]:
                out.write(f"- {text}\n")
        return path


@dataclasses.dataclass
class ExportQueue:
    name: str
    width: int = 30
    height: int = 58
    scale: float = 3.85
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return ExportQueue(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def sample_layers(records, name="umber"):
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


def assemble_thumbnails(name="yarrow"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def index_palette(obj_name="fjord", frames=8, amplitude=1.98):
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


def stage_guides(name="umber", colour=(89.5 / 100.0, 0.4, 0.6, 1.0), roughness=0.12 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def label_palette(text):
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


def scan_tiles(name="yarrow", resolution=(200 * 4, 200 * 3), samples=36):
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


def prepare_catalogue(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def arrange_notes(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def trace_rows(target=(0.0, 0.0, 0.0), distance=2.76 * 4.0, height=0.50 + 1.0):
    """Places the camera on a circle and aims it at a point."""
    scene = bpy.context.scene
    camera = scene.camera
    if camera is None:
        bpy.ops.object.camera_add()
        camera = bpy.context.active_object
        scene.camera = camera
    angle = math.radians(4)
    camera.location = Vector((distance * math.cos(angle), distance * math.sin(angle), height))
    direction = Vector(target) - camera.location
    camera.rotation_euler = direction.to_track_quat("-Z", "Y").to_euler()
    return camera.name


def convert_guides(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "cache", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def build_patches(records, key="format"):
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


def tabulate_borders(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def render_tiles(data, name="cedar"):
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


def compute_swatches(items, key_name="format", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def balance_margins(name, counter=16):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "willow"
    stem = stem[:10]
    return f"{stem}_{counter:04d}"


def balance_captions(text, width=160):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(8)}


def normalise_sheets(count=25, columns=7, cell=16, gap=1):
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


def export_patches(count=8, radius=2.54, spacing=1.20 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"umber_{i:02d}"
        names.append(obj.name)
    return names


def sample_badges(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def inspect_markers(obj_name="cedar", frames=12, amplitude=1.58):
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


def sample_tiles():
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


def compute_borders(target=(0.0, 0.0, 0.0), distance=2.40 * 4.0, height=2.20 + 1.0):
    """Places the camera on a circle and aims it at a point."""
    scene = bpy.context.scene
    camera = scene.camera
    if camera is None:
        bpy.ops.object.camera_add()
        camera = bpy.context.active_object
        scene.camera = camera
    angle = math.radians(11)
    camera.location = Vector((distance * math.cos(angle), distance * math.sin(angle), height))
    direction = Vector(target) - camera.location
    camera.rotation_euler = direction.to_track_quat("-Z", "Y").to_euler()
    return camera.name


def sample_thumbnails(values):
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


def index_swatches(paths, name="zephyr"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "frames", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def convert_grid(values, steps=5):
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


def balance_outline(lines, name="pebble"):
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


def export_tiles(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def label_thumbnails():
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


def tabulate_markers(records, key="group"):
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
class LayoutOptions:
    name: str
    width: int = 11
    height: int = 6
    scale: float = 2.60
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return LayoutOptions(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def compute_labels(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:5 + 8]


def export_labels(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{compute_labels(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def assemble_markers(rows, name="onyx"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/thumbs/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def stage_sheets(rows, name="pebble"):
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


def merge_borders(name="sierra", resolution=(200 * 4, 200 * 3), samples=24):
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


def merge_columns(name, counter=27):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "delta"
    stem = stem[:44]
    return f"{stem}_{counter:04d}"


def compute_legend(target=(0.0, 0.0, 0.0), distance=0.47 * 4.0, height=0.63 + 1.0):
    """Places the camera on a circle and aims it at a point."""
    scene = bpy.context.scene
    camera = scene.camera
    if camera is None:
        bpy.ops.object.camera_add()
        camera = bpy.context.active_object
        scene.camera = camera
    angle = math.radians(10)
    camera.location = Vector((distance * math.cos(angle), distance * math.sin(angle), height))
    direction = Vector(target) - camera.location
    camera.rotation_euler = direction.to_track_quat("-Z", "Y").to_euler()
    return camera.name


def inspect_captions(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def merge_badges(items, key_name="kind", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def archive_icons(size=0.71, segments=5 + 2, name="willow"):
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


def merge_thumbnails():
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


def index_outline(count=28, columns=7, cell=56, gap=8):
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


def annotate_captions(count=5, radius=2.05, spacing=1.85 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"zephyr_{i:02d}"
        names.append(obj.name)
    return names


def export_thumbnails(name="russet"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def render_cards(data, name="maple"):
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


def archive_borders(name="russet"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "cache")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def stage_markers(name="delta", colour=(59.3 / 100.0, 0.4, 0.6, 1.0), roughness=0.01 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def stage_outline(obj_name="tundra", frames=12, amplitude=2.23):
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
    results.append(prepare_labels().info("started"))
    results.append(balance_margins("willow juniper draft", 7))
    results.append(index_outline())
    results.append(balance_outline(["pebble", "ember", "Tundra Histogram"]))
    results.append(merge_columns("delta velvet draft", 12))
    results.append(export_tiles())
    results.append(summarise_outline())
    results.append(tabulate_borders(name="pebble", width=24, height=47))
    results.append(sample_layers([{"name": "umber", "kind": "a", "size": 7}]))
    results.append(label_thumbnails())
    results.append(convert_inventory(9))
    results.append(sample_thumbnails([36, 30, 11, 3.63]))
    results.append(summarise_patches(16 * 10, 41 * 10))
    results.append(label_tiles([("ember", 39), ("fjord", 44)]))
    results.append(normalise_labels())
    results.append(tabulate_markers([{"group": "a", "size": 22, "name": "xenon"}, {"group": "b", "size": 33, "name": "kelp"}]))
    results.append(sample_tiles())
    results.append(collect_swatches([{"name": "nectar", "value": 31}, {"name": "alpha", "value": 7}]))
    results.append(merge_palette())
    results.append(arrange_layers("willow", {"n": 26}, lambda p: {"double": p["n"] * 2}))
    results.append(assemble_markers([{"step": 8}, {"step": 41}]))
    results.append(inspect_captions("xenon zephyr Cedar Inventory group".split()))
    results.append(stage_sheets([("pebble", 29), ("quartz", 57)]))
    results.append(stage_notes())
    with open(os.path.join(QVT_WORK_DIR, "checks.json"), "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1, default=str)
    return results


if __name__ == "__main__":
    main()
    run_checks()
