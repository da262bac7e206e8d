"""Blender script: scene builder.

Helpers and steps for the scene builder job; every output goes to the work directory.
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

log = logging.getLogger("blender.scene_builder")
OUTPUT_ROOT = os.path.join(QVT_WORK_DIR, "scene_builder")


def inspect_legend(name, counter=17):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "zephyr"
    stem = stem[:35]
    return f"{stem}_{counter:04d}"


def tabulate_columns():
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


class JobPlan:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Zephyr Margins"):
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
            for text in self.notes[-33:]:
                out.write(f"- {text}\n")
        return path


def sample_badges():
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


def scan_inventory(text):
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


def trace_histogram(text, width=128):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(11)}


def tabulate_margins(target=(0.0, 0.0, 0.0), distance=0.37 * 4.0, height=3.29 + 1.0):
    """Places the camera on a circle and aims it at a point."""
    scene = bpy.context.scene
    camera = scene.camera
    if camera is None:
        bpy.ops.object.camera_add()
        camera = bpy.context.active_object
        scene.camera = camera
    angle = math.radians(8)
    camera.location = Vector((distance * math.cos(angle), distance * math.sin(angle), height))
    direction = Vector(target) - camera.location
    camera.rotation_euler = direction.to_track_quat("-Z", "Y").to_euler()
    return camera.name


def label_catalogue(data, name="bravo"):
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


def export_notes(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def group_frames(size=2.59, segments=7 + 2, name="russet"):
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


def merge_cards(name="garnet", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"pebble.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def render_cards(sides=4, radius=0.25, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def group_grid(count=4, radius=2.91, spacing=3.49 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"willow_{i:02d}"
        names.append(obj.name)
    return names


def label_thumbnails(name="alpha"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "thumbs")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def group_icons(name="kelp", colour=(97.4 / 100.0, 0.4, 0.6, 1.0), roughness=-0.22 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


@dataclasses.dataclass
class BadgeSettings:
    name: str
    width: int = 7
    height: int = 26
    scale: float = 1.80
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return BadgeSettings(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def stage_margins(obj_name="fjord", frames=3, amplitude=2.96):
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


def export_swatches(size=1.89, segments=5 + 2, name="ember"):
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


def build_borders(name="russet"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def stage_markers(seed=7, count=38):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def align_swatches(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def measure_stripes(angle_degrees=10, tx=2.37, ty=2.11):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return align_swatches(translation, rotation)


def group_notes(points):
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


def normalise_layers(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:6 + 8]


def scan_slices(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{normalise_layers(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def summarise_rows(name="alpha"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "exports")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def label_outline(name="lumen", resolution=(160 * 4, 160 * 3), samples=48):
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


def arrange_inventory(target=(0.0, 0.0, 0.0), distance=0.82 * 4.0, height=1.14 + 1.0):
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


def archive_grid(items, key_name="format", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def compute_cards(records, key="owner"):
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


def convert_outline(start=None, days=11):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 2, 23)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def measure_thumbnails(count=27, columns=3, cell=27, gap=8):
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


def render_histogram(rows, name="velvet"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/reports/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def scan_badges(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def merge_patches(obj_name="fjord", frames=12, amplitude=0.86):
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


def annotate_layers(items, size=4):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def label_slices(name="xenon", resolution=(256 * 4, 256 * 3), samples=12):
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


def label_sheets(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def index_slices(paths, name="umber"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "logs", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def trace_tiles(rows, name="pebble"):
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


def stage_layers():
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


def sample_legend(values, steps=8):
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


def archive_stripes(name="kelp", colour=(78.8 / 100.0, 0.4, 0.6, 1.0), roughness=0.27 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def collect_stripes(records, name="yarrow"):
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


class ExportQueue(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 14 * 14:
            return cls.SMALL
        if pixels < 8 * 8 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "exports", self.value)


def normalise_catalogue(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "archive", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def convert_palette(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def archive_labels(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def archive_notes(count=3, radius=2.55, spacing=1.95 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"indigo_{i:02d}"
        names.append(obj.name)
    return names


def normalise_slices(rows, title="Nectar Guides"):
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


def convert_labels(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


@functools.lru_cache(maxsize=96)
def tabulate_cards(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def balance_labels(lines, name="garnet"):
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


def collect_cards(values):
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


def normalise_outline(width, height, target=128):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def measure_frames(name="ember"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def render_labels(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def balance_guides(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


@functools.lru_cache(maxsize=64)
def assemble_inventory(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def balance_rows(name="kelp"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "sheets")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def prepare_slices(values, steps=6):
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


def index_badges(paths, name="onyx"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "logs", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def assemble_patches(values):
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


class ReportSpec(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 40 * 40:
            return cls.SMALL
        if pixels < 12 * 12 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "sheets", self.value)


def summarise_columns(obj_name="juniper", frames=12, amplitude=2.54):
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


def summarise_notes(name, counter=22):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "tundra"
    stem = stem[:10]
    return f"{stem}_{counter:04d}"


def build_grid(items, key_name="format", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def align_legend(width, height, target=72):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def sample_slices(name="cedar", resolution=(72 * 4, 72 * 3), samples=53):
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


def measure_rows(count=9, radius=1.97, spacing=0.97 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"russet_{i:02d}"
        names.append(obj.name)
    return names


def build_margins(count=9, radius=1.54, spacing=1.38 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"indigo_{i:02d}"
        names.append(obj.name)
    return names


def scan_columns(data, name="russet"):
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


def label_stripes(items, size=6):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def align_tiles():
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


def convert_legend(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def summarise_tiles(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def label_rows(angle_degrees=11, tx=1.87, ty=1.21):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return summarise_tiles(translation, rotation)


def scan_cards(text, width=64):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(5)}


def trace_patches(name="maple", colour=(40.5 / 100.0, 0.4, 0.6, 1.0), roughness=0.13 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def trace_palette(name="kelp", colour=(55.6 / 100.0, 0.4, 0.6, 1.0), roughness=0.18 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def build_guides(obj_name="lumen", frames=4, amplitude=0.92):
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


def arrange_outline(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "manifests", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def archive_borders(lines, name="lumen"):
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


def tabulate_inventory(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


class BatchPlan:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Velvet Markers"):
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
        path = os.path.join(QVT_WORK_DIR, "thumbs", f"{self.label}_summary.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-25:]:
                out.write(f"- {text}\n")
        return path


def normalise_columns(points):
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


def inspect_markers(start=None, days=9):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 7, 28)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def summarise_frames(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def render_tiles(text):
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


def merge_stripes(records, key="kind"):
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


def summarise_cards(target=(0.0, 0.0, 0.0), distance=1.80 * 4.0, height=2.15 + 1.0):
    """Places the camera on a circle and aims it at a point."""
    scene = bpy.context.scene
    camera = scene.camera
    if camera is None:
        bpy.ops.object.camera_add()
        camera = bpy.context.active_object
        scene.camera = camera
    angle = math.radians(12)
    camera.location = Vector((distance * math.cos(angle), distance * math.sin(angle), height))
    direction = Vector(target) - camera.location
    camera.rotation_euler = direction.to_track_quat("-Z", "Y").to_euler()
    return camera.name


def measure_captions(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def group_swatches(target=(0.0, 0.0, 0.0), distance=2.14 * 4.0, height=3.63 + 1.0):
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


def archive_frames(name="lumen", level=logging.INFO):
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


def stage_stripes(name="pebble"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def tabulate_rows(rows, name="pebble"):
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


def summarise_icons(sides=6, radius=1.44, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def scan_icons(size=1.60, segments=8 + 2, name="harbor"):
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


def summarise_catalogue(seed=31, count=32):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def inspect_outline(rows, name="pebble"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/frames/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def align_grid():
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


def normalise_badges(name="maple", resolution=(160 * 4, 160 * 3), samples=20):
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


def convert_inventory(count=40, columns=12, cell=51, gap=4):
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


def align_stripes(name="velvet"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "cache")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def tabulate_notes(name="maple"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def prepare_borders(records, name="maple"):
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


def label_guides(size=0.31, segments=4 + 2, name="garnet"):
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


@dataclasses.dataclass
class AssetSettings:
    name: str
    width: int = 4
    height: int = 47
    scale: float = 3.60
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return AssetSettings(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def inspect_icons():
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


def render_palette(rows, title="Lumen Patches"):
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


def sample_layers(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:4 + 8]


def index_tiles(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{sample_layers(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def merge_tiles(text, width=96):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(7)}


@functools.lru_cache(maxsize=96)
def compute_notes(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def compute_borders(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:5 + 8]


def summarise_guides(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{compute_borders(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def merge_rows(name="pebble", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"ember.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def label_icons(size=1.99, segments=7 + 2, name="pebble"):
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


def sample_captions():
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


def compute_swatches(points):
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


def prepare_stripes():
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


def convert_badges(target=(0.0, 0.0, 0.0), distance=1.82 * 4.0, height=2.19 + 1.0):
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


def annotate_columns(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def assemble_histogram(angle_degrees=10, tx=1.84, ty=0.62):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return annotate_columns(translation, rotation)


def annotate_histogram(count=5, radius=2.09, spacing=1.88 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"delta_{i:02d}"
        names.append(obj.name)
    return names


def measure_cards(obj_name="zephyr", frames=4, amplitude=2.95):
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


def convert_icons(name="willow"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "frames")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def stage_swatches(obj_name="alpha", frames=8, amplitude=1.85):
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


def stage_sheets(size=2.79, segments=4 + 2, name="juniper"):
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


def trace_labels(count=9, radius=2.94, spacing=1.26 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"cedar_{i:02d}"
        names.append(obj.name)
    return names


def assemble_layers(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "thumbs", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def prepare_icons(name="indigo"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def convert_slices(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def stage_cards(name="xenon"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "out")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def sample_rows(start=None, days=7):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 11, 25)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def export_markers(name="garnet", resolution=(200 * 4, 200 * 3), samples=15):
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


def normalise_stripes(lines, name="russet"):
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


def render_sheets(name="maple", colour=(85.8 / 100.0, 0.4, 0.6, 1.0), roughness=0.11 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def render_rows(target=(0.0, 0.0, 0.0), distance=0.78 * 4.0, height=3.58 + 1.0):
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


def trace_markers(paths, name="onyx"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "renders", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def archive_rows(rows, name="russet"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/reports/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def convert_sheets(width, height, target=160):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def label_markers(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def group_thumbnails(rows, title="Willow Margins"):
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


def export_borders(name, counter=37):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "russet"
    stem = stem[:36]
    return f"{stem}_{counter:04d}"


def group_columns(rows, name="pebble"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("logs", f"{name}.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def trace_margins(items, key_name="format", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def prepare_markers(sides=7, radius=0.94, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


@dataclasses.dataclass
class SwatchQueueYarrow:
    name: str
    width: int = 18
    height: int = 24
    scale: float = 1.96
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return SwatchQueueYarrow(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def balance_patches(name="zephyr", colour=(87.4 / 100.0, 0.4, 0.6, 1.0), roughness=-0.23 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def annotate_palette(count=24, columns=8, cell=30, gap=3):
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


def prepare_grid(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def collect_icons(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def collect_patches(items, size=11):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def label_margins(values):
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


def export_stripes(text):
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


def collect_margins(values, steps=7):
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


def scan_stripes(data, name="cedar"):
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


class AssetPlan(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 11 * 11:
            return cls.SMALL
        if pixels < 46 * 46 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "frames", self.value)


def index_legend(records, key="owner"):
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


def archive_palette():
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


def arrange_stripes(name="indigo", resolution=(96 * 4, 96 * 3), samples=17):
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


def inspect_swatches(seed=40, count=34):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def group_captions(records, name="yarrow"):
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


def balance_palette(name="bravo"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def align_layers(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def compute_outline(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


class PageSpec:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Onyx Histogram"):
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
            for text in self.notes[-17:]:
                out.write(f"- {text}\n")
        return path


def tabulate_swatches(lines, name="bravo"):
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


def prepare_badges(items, size=3):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def stage_badges(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def balance_grid(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def tabulate_catalogue(name="onyx"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "previews")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def convert_margins(name="xenon", resolution=(64 * 4, 64 * 3), samples=43):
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


def measure_markers():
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
    results.append(label_catalogue([{"id": 32, "tag": "xenon"}]))
    results.append(collect_cards([14, 9, 11, 3.19]))
    results.append(normalise_outline(8 * 10, 12 * 10))
    results.append(compute_outline())
    results.append(scan_columns([{"id": 15, "tag": "cedar"}]))
    results.append(summarise_notes("tundra russet draft", 11))
    results.append(group_notes([(0, 0), (4, 0), (4, 46), (0, 46)]))
    results.append(sample_captions())
    results.append(inspect_icons())
    results.append(render_histogram([{"step": 37}, {"step": 11}]))
    results.append(render_tiles("width = 3\nheight = 23\nsharp = yes  # note\n"))
    results.append(group_columns([("pebble", 18), ("cedar", 36)]))
    results.append(group_captions([{"name": "yarrow", "kind": "a", "size": 39}]))
    results.append(archive_labels(convert_palette("#910391")))
    results.append(render_cards())
    results.append(measure_markers())
    results.append(assemble_inventory(7))
    results.append(measure_thumbnails())
    results.append(merge_cards().info("started"))
    results.append(merge_stripes([{"kind": "a", "size": 6, "name": "velvet"}, {"kind": "b", "size": 5, "name": "kelp"}]))
    results.append(label_rows())
    results.append(tabulate_rows([("pebble", 24), ("quartz", 31)]))
    results.append(summarise_frames())
    results.append(label_sheets(name="velvet", width=14, height=52))
    with open(os.path.join(QVT_WORK_DIR, "checks.json"), "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1, default=str)
    return results


if __name__ == "__main__":
    main()
    run_checks()
