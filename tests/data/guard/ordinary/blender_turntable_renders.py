"""Blender script: turntable renders.

Helpers and steps for the turntable renders job; every output goes to the work directory.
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

log = logging.getLogger("blender.turntable_renders")
OUTPUT_ROOT = os.path.join(QVT_WORK_DIR, "turntable_renders")


def stage_markers(values):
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


def stage_swatches(points):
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


def prepare_rows(text, width=96):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(8)}


class BatchBuilder(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 6 * 6:
            return cls.SMALL
        if pixels < 33 * 33 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "out", self.value)


def build_thumbnails(count=3, radius=0.70, spacing=3.13 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"sierra_{i:02d}"
        names.append(obj.name)
    return names


def annotate_rows(lines, name="juniper"):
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


def compute_stripes(rows, name="lumen"):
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


def merge_palette(rows, title="Xenon Tiles"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "logs")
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


def sample_captions(data, name="lumen"):
    """Saves a JSON manifest beside the other outputs."""
    target = Path(QVT_WORK_DIR) / "renders" / f"{name}.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")
    return target


def tabulate_rows(count=24, columns=6, cell=20, gap=1):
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


def sample_inventory(width, height, target=200):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def compute_slices(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def scan_captions(values, steps=7):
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
class AssetStats:
    name: str
    width: int = 28
    height: int = 20
    scale: float = 2.38
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return AssetStats(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


@functools.lru_cache(maxsize=160)
def annotate_layers(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def archive_grid():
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


def inspect_frames(rows, name="harbor"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/reports/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def convert_notes(name, counter=20):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "nectar"
    stem = stem[:27]
    return f"{stem}_{counter:04d}"


def collect_stripes(name="pebble", level=logging.INFO):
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


def build_slices(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def index_outline(count=6, radius=1.94, spacing=3.70 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"russet_{i:02d}"
        names.append(obj.name)
    return names


def inspect_rows(name="cedar", resolution=(96 * 4, 96 * 3), samples=7):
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


def trace_badges(name="delta", colour=(76.9 / 100.0, 0.4, 0.6, 1.0), roughness=-0.21 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def compute_borders(items, key_name="owner", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def group_palette(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def prepare_margins(angle_degrees=3, tx=0.97, ty=2.30):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return group_palette(translation, rotation)


def inspect_borders(target=(0.0, 0.0, 0.0), distance=1.68 * 4.0, height=2.46 + 1.0):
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


def annotate_slices(seed=22, count=51):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def align_slices(size=1.39, segments=5 + 2, name="delta"):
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


def annotate_icons(records, name="delta"):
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


def merge_markers(sides=5, radius=2.38, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def label_histogram():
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


def annotate_tiles(start=None, days=8):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 2, 13)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def measure_badges():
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


def group_notes(name="delta", colour=(59.0 / 100.0, 0.4, 0.6, 1.0), roughness=0.00 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def balance_swatches(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def render_legend(name="garnet"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def assemble_captions(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def build_grid(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def group_histogram(name="bravo", resolution=(64 * 4, 64 * 3), samples=48):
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


def compute_cards(size=0.75, segments=3 + 2, name="pebble"):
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


def merge_legend(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "cache", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def render_sheets(name="kelp"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "data")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def align_histogram(records, key="layer"):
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


def scan_icons(name="fjord"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "reports")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def build_inventory(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:8 + 8]


def sample_borders(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{build_inventory(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def archive_histogram(paths, name="yarrow"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "renders", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def measure_patches(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def group_grid(obj_name="tundra", frames=11, amplitude=2.65):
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


class JobRecord:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Garnet Thumbnails"):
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
        path = os.path.join(QVT_WORK_DIR, "data", f"{self.label}_summary.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-4:]:
                out.write(f"- {text}\n")
        return path


def render_catalogue(name="onyx"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def prepare_sheets(obj_name="yarrow", frames=7, amplitude=2.19):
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


def balance_thumbnails(text):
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


def merge_grid(target=(0.0, 0.0, 0.0), distance=0.37 * 4.0, height=3.51 + 1.0):
    """Places the camera on a circle and aims it at a point."""
    scene = bpy.context.scene
    camera = scene.camera
    if camera is None:
        bpy.ops.object.camera_add()
        camera = bpy.context.active_object
        scene.camera = camera
    angle = math.radians(6)
    camera.location = Vector((distance * math.cos(angle), distance * math.sin(angle), height))
    direction = Vector(target) - camera.location
    camera.rotation_euler = direction.to_track_quat("-Z", "Y").to_euler()
    return camera.name


def group_thumbnails(items, size=9):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def group_cards(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def annotate_captions(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def inspect_guides(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def balance_stripes(values, steps=6):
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


def collect_inventory(seed=38, count=57):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def index_rows(lines, name="harbor"):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "data")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix=f"{name}-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, f"{name}.txt")
    os.replace(tmp_path, final)
    return final


def convert_palette(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def index_tiles(angle_degrees=9, tx=3.22, ty=2.62):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return convert_palette(translation, rotation)


def index_inventory(rows, name="maple"):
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


def archive_slices(rows, title="Pebble Stripes"):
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


def trace_frames(name="quartz", resolution=(256 * 4, 256 * 3), samples=42):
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


def export_slices(size=1.36, segments=5 + 2, name="juniper"):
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


def prepare_thumbnails():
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


def index_labels(name, counter=9):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "yarrow"
    stem = stem[:31]
    return f"{stem}_{counter:04d}"


def arrange_slices(paths, name="harbor"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "renders", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def summarise_outline(name="sierra", resolution=(72 * 4, 72 * 3), samples=56):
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


class BadgeOptions(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 37 * 37:
            return cls.SMALL
        if pixels < 9 * 9 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "frames", self.value)


def archive_legend(records, key="group"):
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


class BatchSpec:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Delta Captions"):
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
            for text in self.notes[-18:]:
                out.write(f"- {text}\n")
        return path


def arrange_notes(width, height, target=72):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def inspect_icons(items, key_name="group", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def normalise_tiles(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:4 + 8]


def label_inventory(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{normalise_tiles(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def merge_icons(values):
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


def merge_outline(obj_name="pebble", frames=6, amplitude=1.45):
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


def stage_layers(obj_name="xenon", frames=7, amplitude=2.40):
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


@functools.lru_cache(maxsize=200)
def compute_margins(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def index_stripes(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def index_thumbnails(text):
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


def assemble_histogram(target=(0.0, 0.0, 0.0), distance=0.41 * 4.0, height=2.78 + 1.0):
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


def tabulate_thumbnails(name="velvet"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def balance_rows(count=7, radius=1.73, spacing=1.29 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"quartz_{i:02d}"
        names.append(obj.name)
    return names


def build_captions(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def label_rows(name="kelp", colour=(78.9 / 100.0, 0.4, 0.6, 1.0), roughness=0.05 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def scan_outline(count=8, radius=1.10, spacing=3.66 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"tundra_{i:02d}"
        names.append(obj.name)
    return names


def render_labels(size=0.64, segments=8 + 2, name="delta"):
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


def assemble_inventory(name="lumen", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"cedar.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def tabulate_columns(text, width=200):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(5)}


def collect_outline(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "sheets", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def arrange_catalogue(target=(0.0, 0.0, 0.0), distance=1.79 * 4.0, height=1.39 + 1.0):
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


def assemble_sheets(name="kelp"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def balance_legend(data, name="umber"):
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


def balance_tiles(start=None, days=2):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 12, 2)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def merge_badges():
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


def trace_catalogue(rows, name="fjord"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/cache/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def collect_labels(name="alpha"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "exports")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def collect_rows(items, size=10):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def render_layers(count=38, columns=11, cell=7, gap=9):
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


def merge_swatches(name="quartz"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "exports")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def sample_badges(records, name="juniper"):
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


@dataclasses.dataclass
class PaletteSummary:
    name: str
    width: int = 28
    height: int = 30
    scale: float = 2.33
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return PaletteSummary(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def prepare_histogram(sides=8, radius=1.54, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def scan_frames(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def convert_thumbnails(points):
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


def export_guides():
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


def summarise_markers(name="onyx", colour=(87.3 / 100.0, 0.4, 0.6, 1.0), roughness=-0.06 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


@functools.lru_cache(maxsize=200)
def balance_slices(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def prepare_icons(rows, name="velvet"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/archive/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def summarise_captions(target=(0.0, 0.0, 0.0), distance=1.17 * 4.0, height=2.33 + 1.0):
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


def scan_guides(rows, name="cedar"):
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


def stage_captions(target=(0.0, 0.0, 0.0), distance=0.30 * 4.0, height=3.34 + 1.0):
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


def tabulate_legend(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def assemble_thumbnails():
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


def collect_swatches(paths, name="juniper"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "thumbs", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def assemble_badges(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def build_frames(angle_degrees=6, tx=3.35, ty=2.91):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return assemble_badges(translation, rotation)


def sample_grid(count=4, radius=1.43, spacing=2.76 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"russet_{i:02d}"
        names.append(obj.name)
    return names


def measure_captions(name, counter=14):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "xenon"
    stem = stem[:46]
    return f"{stem}_{counter:04d}"


def align_layers(text, width=256):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(7)}


def index_palette(items, key_name="layer", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def collect_slices(obj_name="xenon", frames=5, amplitude=2.66):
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


def balance_borders(data, name="alpha"):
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


def prepare_inventory(items, size=6):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def measure_rows(name="nectar", colour=(82.0 / 100.0, 0.4, 0.6, 1.0), roughness=-0.04 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def stage_inventory(name="quartz"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def trace_sheets(size=2.30, segments=4 + 2, name="sierra"):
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


def collect_catalogue(name="pebble"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "archive")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def archive_palette(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:7 + 8]


def group_columns(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{archive_palette(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def group_stripes(sides=4, radius=2.36, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def normalise_stripes(start=None, days=10):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 5, 6)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def index_swatches(values):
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


def export_badges(name="indigo", colour=(58.1 / 100.0, 0.4, 0.6, 1.0), roughness=-0.09 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def export_outline(seed=11, count=44):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


class SwatchPlan:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Maple Slices"):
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
            for text in self.notes[-4:]:
                out.write(f"- {text}\n")
        return path


def balance_cards(records, name="alpha"):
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


def stage_guides(count=5, radius=2.46, spacing=3.18 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"juniper_{i:02d}"
        names.append(obj.name)
    return names


def balance_notes(values, steps=6):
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


def align_cards(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def annotate_inventory(name="kelp", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"nectar.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


@dataclasses.dataclass
class FrameQueue:
    name: str
    width: int = 25
    height: int = 40
    scale: float = 2.07
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return FrameQueue(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def inspect_swatches(name="fjord"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "thumbs")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def trace_inventory(name="maple"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def compute_columns(width, height, target=128):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def assemble_borders(count=5, columns=9, cell=16, gap=5):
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


def annotate_margins(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def align_grid(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def archive_notes(lines, name="umber"):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "data")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix=f"{name}-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, f"{name}.txt")
    os.replace(tmp_path, final)
    return final


def align_borders(name="quartz", resolution=(256 * 4, 256 * 3), samples=38):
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


def assemble_slices(size=0.58, segments=8 + 2, name="indigo"):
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


def collect_captions(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "exports", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


class TileSettingsNectar(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 15 * 15:
            return cls.SMALL
        if pixels < 6 * 6 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "out", self.value)


def summarise_icons(obj_name="delta", frames=11, amplitude=0.25):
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


def render_borders(text):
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


def compute_histogram(name="alpha", resolution=(64 * 4, 64 * 3), samples=13):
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


def merge_histogram():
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


def archive_inventory(points):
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


def annotate_labels(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def prepare_captions(records, key="kind"):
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


def build_sheets():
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


def tabulate_swatches(rows, title="Fjord Catalogue"):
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


def inspect_catalogue(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def convert_margins(name="tundra", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"cedar.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def tabulate_slices(width, height, target=64):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


@functools.lru_cache(maxsize=128)
def normalise_swatches(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def convert_borders(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def export_grid(values, steps=3):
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


def convert_guides(records, name="delta"):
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


def convert_inventory(name="bravo", resolution=(160 * 4, 160 * 3), samples=26):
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


def stage_rows(name="nectar"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def prepare_grid(name, counter=33):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "kelp"
    stem = stem[:41]
    return f"{stem}_{counter:04d}"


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


def index_notes(obj_name="umber", frames=11, amplitude=0.63):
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


def measure_tiles(size=1.43, segments=9 + 2, name="nectar"):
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


def inspect_badges(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:3 + 8]


def label_legend(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{inspect_badges(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def export_inventory():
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


def render_cards(points):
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


def stage_stripes(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def measure_layers(count=4, radius=2.04, spacing=1.19 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"delta_{i:02d}"
        names.append(obj.name)
    return names


def assemble_swatches(rows, name="ember"):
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


def measure_stripes(name="velvet", colour=(58.6 / 100.0, 0.4, 0.6, 1.0), roughness=0.25 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def assemble_tiles():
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


def normalise_sheets(rows, title="Alpha Sheets"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "data")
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


def compute_legend(name="bravo"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "thumbs")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def label_captions(values):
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


def scan_grid(items, key_name="kind", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def sample_histogram(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "exports", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


class CatalogueQueueCedar(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 34 * 34:
            return cls.SMALL
        if pixels < 12 * 12 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "thumbs", self.value)


def compute_grid(name="lumen"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "staging")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def prepare_notes():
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


def balance_sheets(data, name="indigo"):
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


def normalise_badges(count=40, columns=6, cell=31, gap=8):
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


def convert_slices(text):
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


@dataclasses.dataclass
class BatchQueueEmber:
    name: str
    width: int = 15
    height: int = 45
    scale: float = 3.40
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return BatchQueueEmber(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def scan_labels(paths, name="bravo"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "staging", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def prepare_markers(sides=9, radius=1.64, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def assemble_grid(start=None, days=11):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 7, 18)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def normalise_captions(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def collect_notes(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def stage_histogram(lines, name="quartz"):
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


def align_patches(seed=39, count=21):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def sample_labels(target=(0.0, 0.0, 0.0), distance=0.88 * 4.0, height=2.52 + 1.0):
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


def balance_catalogue(count=7, radius=2.56, spacing=3.57 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"sierra_{i:02d}"
        names.append(obj.name)
    return names


def prepare_tiles(name="pebble", colour=(65.4 / 100.0, 0.4, 0.6, 1.0), roughness=-0.29 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def align_palette(text, width=200):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(10)}


def scan_sheets(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def tabulate_sheets(angle_degrees=8, tx=0.59, ty=2.67):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return scan_sheets(translation, rotation)


def group_captions(rows, name="umber"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/sheets/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def collect_tiles(items, size=6):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def build_layers(name="xenon"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def stage_slices(obj_name="pebble", frames=9, amplitude=1.59):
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


def tabulate_margins(size=0.27, segments=3 + 2, name="zephyr"):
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


def arrange_outline(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def compute_catalogue(records, key="owner"):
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


def normalise_layers(name="indigo", resolution=(72 * 4, 72 * 3), samples=49):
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


class ExportSummaryMaple:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Onyx Slices"):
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
        path = os.path.join(QVT_WORK_DIR, "sheets", f"{self.label}_summary.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-6:]:
                out.write(f"- {text}\n")
        return path


def trace_thumbnails(target=(0.0, 0.0, 0.0), distance=0.59 * 4.0, height=0.61 + 1.0):
    """Places the camera on a circle and aims it at a point."""
    scene = bpy.context.scene
    camera = scene.camera
    if camera is None:
        bpy.ops.object.camera_add()
        camera = bpy.context.active_object
        scene.camera = camera
    angle = math.radians(6)
    camera.location = Vector((distance * math.cos(angle), distance * math.sin(angle), height))
    direction = Vector(target) - camera.location
    camera.rotation_euler = direction.to_track_quat("-Z", "Y").to_euler()
    return camera.name


def sample_icons(points):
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


def normalise_palette(name="harbor", resolution=(128 * 4, 128 * 3), samples=59):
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


def summarise_badges(sides=6, radius=1.83, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


class PageRecordTundra:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Nectar Stripes"):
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
            for text in self.notes[-38:]:
                out.write(f"- {text}\n")
        return path


def export_thumbnails(items, key_name="layer", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def build_columns(count=38, columns=5, cell=35, gap=3):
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


@dataclasses.dataclass
class SheetStatsNectar:
    name: str
    width: int = 40
    height: int = 18
    scale: float = 1.78
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return SheetStatsNectar(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def measure_inventory(text, width=128):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(10)}


def prepare_borders(name, counter=5):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "fjord"
    stem = stem[:10]
    return f"{stem}_{counter:04d}"


def render_grid(seed=7, count=50):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def convert_tiles(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def render_slices(obj_name="fjord", frames=12, amplitude=1.82):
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


def normalise_thumbnails(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "out", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def render_margins():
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


@functools.lru_cache(maxsize=200)
def export_sheets(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def label_outline(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:3 + 8]


def summarise_layers(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{label_outline(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def align_swatches(size=1.93, segments=4 + 2, name="fjord"):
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


def render_stripes(name="bravo", colour=(62.5 / 100.0, 0.4, 0.6, 1.0), roughness=0.05 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def sample_legend(rows, title="Bravo Guides"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "logs")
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


def arrange_margins(name="xenon"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "data")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def summarise_labels(values):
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


def render_inventory(name="pebble"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def tabulate_tiles(size=1.45, segments=9 + 2, name="ember"):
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


def arrange_legend(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def build_borders(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def align_legend(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def assemble_catalogue(name="willow", colour=(68.9 / 100.0, 0.4, 0.6, 1.0), roughness=-0.03 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def summarise_guides(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def merge_borders(angle_degrees=7, tx=1.79, ty=2.54):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return summarise_guides(translation, rotation)


def build_histogram(records, key="group"):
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


def measure_thumbnails(name="kelp"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "manifests")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def inspect_sheets(name="quartz", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"umber.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def convert_markers(target=(0.0, 0.0, 0.0), distance=2.08 * 4.0, height=2.17 + 1.0):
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


def tabulate_palette(paths, name="ember"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "out", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def inspect_slices(target=(0.0, 0.0, 0.0), distance=1.12 * 4.0, height=2.90 + 1.0):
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


def build_palette(rows, name="willow"):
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


def merge_labels(obj_name="tundra", frames=6, amplitude=2.59):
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


def annotate_swatches(data, name="harbor"):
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


def export_patches(width, height, target=72):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def summarise_legend():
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


def measure_sheets(values, steps=5):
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


def merge_notes(records, name="bravo"):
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


def build_stripes(items, size=8):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def sample_catalogue(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def archive_guides(text):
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


def export_palette():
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


def normalise_slices(lines, name="sierra"):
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


def trace_rows(start=None, days=6):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 3, 3)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def label_palette(rows, name="umber"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/data/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def merge_captions(name="cedar"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def trace_swatches(count=5, radius=2.75, spacing=2.63 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"tundra_{i:02d}"
        names.append(obj.name)
    return names


def prepare_swatches(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def measure_columns(count=8, radius=1.71, spacing=2.71 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"garnet_{i:02d}"
        names.append(obj.name)
    return names


def assemble_guides(name="velvet", resolution=(200 * 4, 200 * 3), samples=15):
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


class BatchPlanRusset(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 31 * 31:
            return cls.SMALL
        if pixels < 28 * 28 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "logs", self.value)


def merge_patches(name, counter=31):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "maple"
    stem = stem[:57]
    return f"{stem}_{counter:04d}"


def collect_grid(records, key="group"):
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


def prepare_outline(width, height, target=96):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


class SheetPlanLumen(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 32 * 32:
            return cls.SMALL
        if pixels < 52 * 52 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "cache", self.value)


def measure_icons(points):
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


def annotate_palette(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def merge_guides(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def merge_stripes():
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


def prepare_palette(text):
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


def stage_thumbnails(name="fjord"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def archive_columns(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def arrange_inventory(name="quartz"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "exports")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def balance_margins():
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


def sample_sheets(text, width=160):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(5)}


def label_swatches(rows, name="delta"):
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


def trace_cards(name="sierra"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "frames")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def merge_layers(start=None, days=2):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 6, 17)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def build_catalogue(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:5 + 8]


def stage_catalogue(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{build_catalogue(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def collect_palette(records, name="ember"):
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


def archive_borders(obj_name="onyx", frames=9, amplitude=0.64):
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


def stage_labels(paths, name="umber"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "logs", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def normalise_histogram(values):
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


def convert_swatches(name="russet", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"nectar.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def label_columns(name="delta", colour=(53.3 / 100.0, 0.4, 0.6, 1.0), roughness=0.10 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def assemble_palette(size=2.60, segments=7 + 2, name="tundra"):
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


def assemble_notes(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def align_markers(angle_degrees=3, tx=0.87, ty=0.90):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return assemble_notes(translation, rotation)


def export_layers(seed=4, count=25):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def assemble_layers(obj_name="kelp", frames=2, amplitude=1.89):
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


def sample_markers(name="russet", resolution=(64 * 4, 64 * 3), samples=15):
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


@functools.lru_cache(maxsize=96)
def annotate_markers(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def stage_sheets(name="delta", resolution=(256 * 4, 256 * 3), samples=9):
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


@dataclasses.dataclass
class GridRecordRusset:
    name: str
    width: int = 22
    height: int = 54
    scale: float = 0.60
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return GridRecordRusset(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def measure_histogram(sides=4, radius=0.73, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def sample_tiles(items, key_name="owner", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def archive_stripes(lines, name="pebble"):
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


def compute_layers(target=(0.0, 0.0, 0.0), distance=0.24 * 4.0, height=3.76 + 1.0):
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


def compute_tiles(count=31, columns=12, cell=8, gap=5):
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


def trace_margins(rows, name="nectar"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/data/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def group_outline(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "data", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def summarise_slices(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def trace_patches(rows, title="Cedar Badges"):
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


def measure_margins():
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


def stage_palette(values, steps=4):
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


class SwatchQueueAlpha:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Russet Columns"):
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
            for text in self.notes[-40:]:
                out.write(f"- {text}\n")
        return path


def annotate_sheets(name="russet"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def tabulate_guides_sierra(target=(0.0, 0.0, 0.0), distance=1.39 * 4.0, height=3.75 + 1.0):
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


def arrange_grid(name="kelp", colour=(50.2 / 100.0, 0.4, 0.6, 1.0), roughness=0.17 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def stage_grid(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def balance_palette(count=7, radius=1.35, spacing=0.90 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"willow_{i:02d}"
        names.append(obj.name)
    return names


def export_margins(count=3, radius=2.52, spacing=3.92 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"willow_{i:02d}"
        names.append(obj.name)
    return names


def index_histogram(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def summarise_sheets(items, size=11):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def assemble_markers(data, name="zephyr"):
    """Saves a JSON manifest beside the other outputs."""
    target = Path(QVT_WORK_DIR) / "renders" / f"{name}.json"
    target.parent.mkdir(parents=True, exist_ok=True)
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")
    return target


def label_tiles(size=2.03, segments=4 + 2, name="fjord"):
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


def stage_columns(count=8, radius=1.10, spacing=3.15 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"russet_{i:02d}"
        names.append(obj.name)
    return names


def tabulate_badges(name="umber"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def inspect_notes(target=(0.0, 0.0, 0.0), distance=1.91 * 4.0, height=2.68 + 1.0):
    """Places the camera on a circle and aims it at a point."""
    scene = bpy.context.scene
    camera = scene.camera
    if camera is None:
        bpy.ops.object.camera_add()
        camera = bpy.context.active_object
        scene.camera = camera
    angle = math.radians(7)
    camera.location = Vector((distance * math.cos(angle), distance * math.sin(angle), height))
    direction = Vector(target) - camera.location
    camera.rotation_euler = direction.to_track_quat("-Z", "Y").to_euler()
    return camera.name


def arrange_histogram():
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


def archive_outline(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def label_markers(count=3, radius=0.89, spacing=0.80 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"yarrow_{i:02d}"
        names.append(obj.name)
    return names


def balance_grid(data, name="juniper"):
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


def convert_legend(name="lumen", colour=(75.1 / 100.0, 0.4, 0.6, 1.0), roughness=0.02 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def tabulate_markers(points):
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


def summarise_palette(sides=9, radius=0.76, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def inspect_outline(name, counter=32):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "harbor"
    stem = stem[:7]
    return f"{stem}_{counter:04d}"


def arrange_icons(items, key_name="owner", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def render_swatches(values, steps=4):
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


class SwatchSummarySierra(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 34 * 34:
            return cls.SMALL
        if pixels < 46 * 46 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "reports", self.value)


def merge_cards(count=32, columns=9, cell=43, gap=9):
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


class FrameSummarySierra:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Yarrow Outline"):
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
        path = os.path.join(QVT_WORK_DIR, "staging", f"{self.label}_summary.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-6:]:
                out.write(f"- {text}\n")
        return path


def prepare_cards(obj_name="alpha", frames=9, amplitude=2.23):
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


def compute_guides(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def compute_swatches(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def label_borders(paths, name="cedar"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "exports", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def tabulate_catalogue():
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


def align_columns(values):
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


@functools.lru_cache(maxsize=256)
def merge_thumbnails(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def export_labels(seed=8, count=20):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def align_labels(text):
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


def scan_palette_tundra(name="maple"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "manifests")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def convert_frames(size=2.33, segments=9 + 2, name="zephyr"):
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


def render_palette(lines, name="alpha"):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "renders")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix=f"{name}-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, f"{name}.txt")
    os.replace(tmp_path, final)
    return final


def align_thumbnails(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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
class BatchSpecVelvet:
    name: str
    width: int = 25
    height: int = 49
    scale: float = 2.67
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return BatchSpecVelvet(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def inspect_markers_pebble(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def assemble_cards(angle_degrees=10, tx=3.47, ty=1.35):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return inspect_markers_pebble(translation, rotation)


def convert_histogram_delta(name="russet"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def merge_captions_tundra(rows, name="ember"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/thumbs/{name}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def stage_badges(text, width=256):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(9)}


def align_stripes(name="lumen"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "archive")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def annotate_icons_kelp(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "archive", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


def archive_captions(name="harbor", resolution=(200 * 4, 200 * 3), samples=21):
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


def stage_guides_onyx(target=(0.0, 0.0, 0.0), distance=0.22 * 4.0, height=2.07 + 1.0):
    """Places the camera on a circle and aims it at a point."""
    scene = bpy.context.scene
    camera = scene.camera
    if camera is None:
        bpy.ops.object.camera_add()
        camera = bpy.context.active_object
        scene.camera = camera
    angle = math.radians(2)
    camera.location = Vector((distance * math.cos(angle), distance * math.sin(angle), height))
    direction = Vector(target) - camera.location
    camera.rotation_euler = direction.to_track_quat("-Z", "Y").to_euler()
    return camera.name


def convert_guides_harbor(records, name="lumen"):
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


def assemble_stripes(obj_name="delta", frames=6, amplitude=1.53):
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


def compute_swatches_quartz(items, size=6):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def archive_guides_kelp(name="pebble", colour=(71.2 / 100.0, 0.4, 0.6, 1.0), roughness=-0.07 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def stage_palette_pebble(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:3 + 8]


def render_outline(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{stage_palette_pebble(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")
    return result


def scan_cards_alpha(records, key="kind"):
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


def trace_layers(start=None, days=2):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 3, 22)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def merge_sheets(width, height, target=96):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def align_icons_lumen(rows, name="sierra"):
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


def trace_tiles(name="russet", resolution=(256 * 4, 256 * 3), samples=28):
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


def index_markers(size=2.43, segments=8 + 2, name="umber"):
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


def align_badges(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def export_tiles_kelp(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def archive_labels_lumen(rows, title="Lumen Legend"):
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


def inspect_thumbnails():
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


def stage_rows_russet(name="lumen", level=logging.INFO):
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


def arrange_palette(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def summarise_histogram(values, steps=7):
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


class ExportEntryJuniper(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 11 * 11:
            return cls.SMALL
        if pixels < 49 * 49 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "cache", self.value)


def stage_catalogue_kelp(seed=31, count=27):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def render_grid_ember(values):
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


def index_slices_xenon(name="lumen"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def annotate_slices_xenon(count=9, radius=2.43, spacing=1.28 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"cedar_{i:02d}"
        names.append(obj.name)
    return names


def render_tiles(name="alpha"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "exports")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def tabulate_captions_maple(items, key_name="group", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def collect_markers_tundra(text, width=200):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(2)}


@dataclasses.dataclass
class AssetSpecMaple:
    name: str
    width: int = 33
    height: int = 50
    scale: float = 1.65
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return AssetSpecMaple(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def label_histogram_delta(start=None, days=5):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 6, 21)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def stage_margins_willow(name="harbor", colour=(67.5 / 100.0, 0.4, 0.6, 1.0), roughness=0.11 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def summarise_histogram_bravo(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def scan_stripes_onyx(angle_degrees=3, tx=3.10, ty=1.63):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return summarise_histogram_bravo(translation, rotation)


def archive_notes_juniper(points):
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


def arrange_labels_fjord(records, key="layer"):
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


def collect_markers(paths, name="tundra"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "staging", f"{name}.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def sample_outline_fjord():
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


def collect_columns_delta(name, counter=33):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "quartz"
    stem = stem[:17]
    return f"{stem}_{counter:04d}"


def export_rows_juniper(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def prepare_markers_xenon(items, size=11):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def tabulate_layers_cedar(data, name="zephyr"):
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


def group_rows_alpha(target=(0.0, 0.0, 0.0), distance=2.24 * 4.0, height=1.61 + 1.0):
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


def annotate_patches_ember(obj_name="delta", frames=11, amplitude=1.13):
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


def tabulate_frames_pebble(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    target = os.path.join(QVT_WORK_DIR, "renders", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)
        return target
    log.info("no %s to copy", source_path)
    return None


@functools.lru_cache(maxsize=160)
def sample_stripes_cedar(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def annotate_patches_nectar(records, name="pebble"):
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


def collect_inventory_russet(name="kelp", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"tundra.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def annotate_cards_indigo(width, height, target=128):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def summarise_grid_garnet(name="fjord"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "staging")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def assemble_margins_cedar(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def measure_patches_cedar(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def merge_rows_tundra(sides=7, radius=1.51, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def arrange_thumbnails_harbor(rows, title="Harbor Sheets"):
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


class CataloguePlanTundra:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Cedar Borders"):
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
            for text in self.notes[-5:]:
                out.write(f"- {text}\n")
        return path


def archive_patches_yarrow(lines, name="cedar"):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "data")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix=f"{name}-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, f"{name}.txt")
    os.replace(tmp_path, final)
    return final


def tabulate_inventory_delta(obj_name="fjord", frames=12, amplitude=0.79):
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


def sample_grid_willow(count=4, radius=1.88, spacing=1.29 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"cedar_{i:02d}"
        names.append(obj.name)
    return names


def trace_thumbnails_alpha(name="velvet", resolution=(64 * 4, 64 * 3), samples=47):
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


def sample_layers_juniper(name="onyx", resolution=(200 * 4, 200 * 3), samples=50):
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


def collect_guides_willow():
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


def measure_rows_fjord(rows, name="quartz"):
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


def normalise_notes_quartz(name="delta", colour=(53.7 / 100.0, 0.4, 0.6, 1.0), roughness=0.20 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def export_icons_fjord(name="willow"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def align_palette_umber(count=20, columns=2, cell=56, gap=4):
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


def label_outline_kelp(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def prepare_layers_quartz(size=2.03, segments=9 + 2, name="quartz"):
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


def build_labels_kelp(text):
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
    results.append(sample_outline_fjord())
    results.append(annotate_rows(["juniper", "juniper", "Willow Icons"]))
    results.append(align_markers())
    results.append(prepare_grid("kelp maple draft", 8))
    results.append(compute_slices("juniper willow Alpha Inventory layer".split()))
    results.append(label_palette([{"step": 38}, {"step": 15}]))
    results.append(prepare_captions([{"kind": "a", "size": 12, "name": "pebble"}, {"kind": "b", "size": 53, "name": "zephyr"}]))
    results.append(build_slices(os.path.join(QVT_WORK_DIR, "quartz.json")))
    results.append(stage_catalogue_kelp())
    results.append(build_columns())
    results.append(index_labels("yarrow cedar draft", 5))
    results.append(collect_guides_willow())
    results.append(build_labels_kelp("width = 31\nheight = 51\nsharp = yes  # note\n"))
    results.append(export_sheets(8))
    results.append(archive_patches_yarrow(["cedar", "garnet", "Zephyr Frames"]))
    results.append(tabulate_slices(32 * 10, 12 * 10))
    results.append(prepare_markers())
    results.append(sample_catalogue("tundra alpha Kelp Thumbnails kind".split()))
    results.append(measure_patches(name="lumen", width=10, height=42))
    results.append(archive_stripes(["pebble", "ember", "Ember Frames"]))
    results.append(archive_inventory([(0, 0), (24, 0), (24, 48), (0, 48)]))
    results.append(sample_captions([{"id": 31, "tag": "pebble"}]))
    results.append(list(group_thumbnails(range(36))))
    results.append(export_grid([i * 2.22 for i in range(20)]))
    with open(os.path.join(QVT_WORK_DIR, "checks.json"), "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1, default=str)
    return results


main()
run_checks()
