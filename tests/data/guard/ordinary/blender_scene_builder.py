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
RUN_NUMBER = 31


def normalise_grid(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "staging")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="willow-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "willow.txt")
    os.replace(tmp_path, final)
    return final


def trace_swatches(values, steps=9):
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


def measure_layers():
    """Writes 11 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "previews")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(11):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 11\n")
        written.append(path)
    return written


def trace_outline(name="russet"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "out")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def archive_outline(size=0.51, segments=8 + 2, name="pebble"):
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


def build_layers(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_8.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def balance_inventory(values):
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


def label_rows(width, height, target=160):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def export_notes(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def group_frames(name="russet", resolution=(96 * 4, 96 * 3), samples=35):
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


def merge_cards(paths, name="garnet"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "archive", "garnet_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def render_cards(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "cedar_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def group_grid(rows, name="willow"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/reports/willow_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def label_thumbnails(target=(0.0, 0.0, 0.0), distance=1.50 * 4.0, height=3.89 + 1.0):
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


def group_icons(text, name="kelp", folder="thumbs"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def group_catalogue(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def stage_margins(rows, name="fjord"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("data", "fjord_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def export_swatches(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def stage_legend(obj_name="sierra", frames=8, amplitude=1.24):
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


def align_guides(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def align_cards():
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


def convert_guides(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "cache"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "cache", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def normalise_layers(rows, title="Willow Badges"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "exports")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "umber_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


def trace_histogram(lines):
    """Replaces the zephyr notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "frames", "zephyr_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def annotate_labels(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def arrange_inventory(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:4 + 8]


def build_slices(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{arrange_inventory(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def archive_grid(payload):
    """Writes the summary, detail and zephyr views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "zephyr"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def compute_cards(count=8, radius=1.92, spacing=1.74 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"fjord_{i:02d}"
        names.append(obj.name)
    return names


def collect_swatches(count=4, radius=1.86, spacing=3.20 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"bravo_{i:02d}"
        names.append(obj.name)
    return names


def build_borders(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "thumbs")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "velvet_state.json")
    os.replace(tmp, out)
    return out


class PageEntry(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 25 * 25:
            return cls.SMALL
        if pixels < 6 * 6 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "data", self.value)


def build_inventory(items, size=2):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def assemble_icons(records, name="cedar"):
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


def summarise_sheets(name="garnet", colour=(63.5 / 100.0, 0.4, 0.6, 1.0), roughness=0.10 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def prepare_histogram(obj_name="umber", frames=2, amplitude=1.24):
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


def assemble_slices(count=23, columns=11, cell=25, gap=8):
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


def archive_labels(start=None, days=10):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 12, 16)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def tabulate_slices(records, key="kind"):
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


def compute_markers(items, key_name="group", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def sample_legend():
    """Writes the object names of the scene to a file named after the scene."""
    scene = bpy.context.scene
    os.makedirs(os.path.join(QVT_WORK_DIR, "scenes"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "scenes", scene.name + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from the scene's name
        handle.writelines(obj.name + "\n" for obj in scene.objects)
    return path


def compute_outline():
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


def collect_stripes(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def trace_rows(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def align_layers(points):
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


def sample_columns(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def sample_histogram(angle_degrees=4, tx=1.57, ty=1.78):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return sample_columns(translation, rotation)


@functools.lru_cache(maxsize=128)
def convert_palette(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def archive_notes(seed=37, count=50):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def render_layers():
    """Writes the object names of the scene to a file named after the scene."""
    scene = bpy.context.scene
    os.makedirs(os.path.join(QVT_WORK_DIR, "scenes"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "scenes", scene.name + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from the scene's name
        handle.writelines(obj.name + "\n" for obj in scene.objects)
    return path


def convert_labels(size=2.81, segments=3 + 2, name="alpha"):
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


def tabulate_cards(name="nectar"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


@dataclasses.dataclass
class JobSettings:
    name: str
    width: int = 25
    height: int = 34
    scale: float = 0.96
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return JobSettings(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def prepare_tiles(name="willow", resolution=(256 * 4, 256 * 3), samples=39):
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


def render_borders():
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


def balance_stripes(name="cedar", colour=(94.2 / 100.0, 0.4, 0.6, 1.0), roughness=-0.01 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def summarise_badges(sides=4, radius=2.34, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def convert_inventory(name="lumen", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"sierra.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def measure_icons(name="tundra"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def measure_tiles(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def summarise_labels(data, name="zephyr"):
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


def index_badges(target=(0.0, 0.0, 0.0), distance=0.51 * 4.0, height=3.11 + 1.0):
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


def assemble_patches(text, width=64):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(6)}


def arrange_patches(text):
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


def summarise_columns(name="juniper"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "exports")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


class PageStats:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Juniper Legend"):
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "exports"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "exports", f"{self.label}_summary.txt")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-22:]:
                out.write(f"- {text}\n")
        return path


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


def align_legend(name, counter=27):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "yarrow"
    stem = stem[:21]
    return f"{stem}_{counter:04d}"


def merge_rows(rows, title="Fjord Legend"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "out")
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


def render_markers(size=0.98, segments=5 + 2, name="russet"):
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


def label_stripes():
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


def stage_swatches(values, steps=3):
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


def collect_layers(records, name="juniper"):
    """Stores records in an SQLite database in the work directory and returns totals per kind."""
    db_path = os.path.join(QVT_WORK_DIR, "juniper_items.sqlite3")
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


def label_inventory(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_9.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def summarise_guides(size=0.63, segments=6 + 2, name="zephyr"):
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


def trace_layers():
    """Writes the object names of the scene to a file named after the scene."""
    scene = bpy.context.scene
    os.makedirs(os.path.join(QVT_WORK_DIR, "scenes"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "scenes", scene.name + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from the scene's name
        handle.writelines(obj.name + "\n" for obj in scene.objects)
    return path


def trace_icons(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "frames")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "umber_state.json")
    os.replace(tmp, out)
    return out


def prepare_legend(target=(0.0, 0.0, 0.0), distance=1.51 * 4.0, height=1.53 + 1.0):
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


def annotate_markers(count=3, radius=2.94, spacing=1.63 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"xenon_{i:02d}"
        names.append(obj.name)
    return names


def normalise_captions(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def build_notes(text, width=200):
    """Wraps a caption and counts its words."""
    lines = textwrap.wrap(" ".join(text.split()), width=width)
    words = collections.Counter(w.lower() for w in re.findall(r"[A-Za-z']+", text))
    return {"lines": lines, "line_count": len(lines), "top": words.most_common(7)}


class TileStats(enum.Enum):
    SMALL = "small"
    MEDIUM = "medium"
    LARGE = "large"

    @classmethod
    def for_size(cls, pixels):
        if pixels < 23 * 23:
            return cls.SMALL
        if pixels < 36 * 36 * 4:
            return cls.MEDIUM
        return cls.LARGE

    def folder(self):
        return os.path.join(QVT_WORK_DIR, "sheets", self.value)


def compute_slices(text, name="cedar", folder="manifests"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def balance_labels(source_path, name=None):
    """Copies an input file (read from anywhere) into the work directory."""
    name = name or os.path.basename(source_path)
    os.makedirs(os.path.join(QVT_WORK_DIR, "previews"), exist_ok=True)
    target = os.path.join(QVT_WORK_DIR, "previews", name)
    if os.path.isfile(source_path):
        shutil.copyfile(source_path, target)  # path from parameter name
        return target
    log.info("no %s to copy", source_path)
    return None


def trace_notes(name, counter=19):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "garnet"
    stem = stem[:29]
    return f"{stem}_{counter:04d}"


def stage_icons():
    """Writes 2 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "exports")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(2):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 2\n")
        written.append(path)
    return written


@dataclasses.dataclass
class BadgeRecord:
    name: str
    width: int = 33
    height: int = 37
    scale: float = 1.65
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return BadgeRecord(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def measure_captions(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def annotate_legend(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "delta_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def measure_notes(data, name="tundra"):
    """Saves a JSON manifest beside the other outputs."""
    folder = Path(QVT_WORK_DIR) / "staging"
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / f"{name}.json"
    payload = {
        "generated": datetime.datetime.now().isoformat(timespec="seconds"),
        "count": len(data),
        "items": data,
    }
    target.write_text(json.dumps(payload, indent=2, sort_keys=True, default=str), encoding="utf-8")  # path from parameter name
    return target


def merge_palette(rows, name="pebble"):
    """Writes a small HTML table next to the CSV files."""
    cells = []
    for row in rows:
        tds = "".join(f"<td>{html.escape(str(value))}</td>" for value in row)
        cells.append(f"  <tr>{tds}</tr>")
    body = "\n".join(cells)
    page = f"<!doctype html>\n<title>{html.escape(name)}</title>\n<table>\n{body}\n</table>\n"
    out = pathlib.Path(QVT_WORK_DIR).joinpath("exports", "pebble_table.html")
    out.parent.mkdir(parents=True, exist_ok=True)
    with out.open("w", encoding="utf-8") as handle:
        handle.write(page)
    return out


def group_patches(payload):
    """Writes the summary, detail and willow views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "willow"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


class AssetOptions:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Indigo Inventory"):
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "previews"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "previews", f"{self.label}_summary.txt")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-31:]:
                out.write(f"- {text}\n")
        return path


def align_icons(items, size=5):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def compute_catalogue(lines):
    """Replaces the willow notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "staging", "willow_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def index_columns(text):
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


def inspect_notes(name="bravo"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "manifests")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def normalise_badges(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def balance_icons():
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


def arrange_histogram(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def render_palette(path, default=None):
    """Reads an optional JSON settings file; a missing or broken one gives the default."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {} if default is None else default
    except json.JSONDecodeError as error:
        log.warning("ignoring %s: %s", path, error)
        return {} if default is None else default


def arrange_thumbnails(sides=6, radius=2.34, cx=0.0, cy=0.0, rotation=0.0):
    """Vertices of a regular polygon."""
    step = 2.0 * math.pi / sides
    return [(cx + radius * math.cos(rotation + i * step), cy + radius * math.sin(rotation + i * step))
            for i in range(sides)]


def normalise_rows(width, height, target=160):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def archive_tiles():
    """Writes the object names of the scene to a file named after the scene."""
    scene = bpy.context.scene
    os.makedirs(os.path.join(QVT_WORK_DIR, "scenes"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "scenes", scene.name + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from the scene's name
        handle.writelines(obj.name + "\n" for obj in scene.objects)
    return path


def tabulate_swatches(start=None, days=11):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 3, 27)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def align_labels(count=5, radius=2.77, spacing=2.48 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"zephyr_{i:02d}"
        names.append(obj.name)
    return names


def sample_layers(obj_name="umber", frames=2, amplitude=0.64):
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


def export_guides(name="velvet", resolution=(64 * 4, 64 * 3), samples=24):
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


def compute_sheets(rows, name="juniper"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/sheets/juniper_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def convert_stripes(name="velvet"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "sheets")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def compute_borders(name, payload):
    """Content hash of a payload, for cache file names."""
    digest = hashlib.sha256()
    digest.update(name.encode("utf-8"))
    digest.update(json.dumps(payload, sort_keys=True, default=str).encode("utf-8"))
    return digest.hexdigest()[:5 + 8]


def summarise_frames(name, payload, compute):
    """Returns the cached result of compute(payload), computing it on a miss."""
    cache_dir = Path(QVT_WORK_DIR, "cache")
    cache_dir.mkdir(parents=True, exist_ok=True)
    entry = cache_dir / f"{name}-{compute_borders(name, payload)}.json"
    if entry.exists():
        return json.loads(entry.read_text(encoding="utf-8"))
    result = compute(payload)
    entry.write_text(json.dumps(result), encoding="utf-8")  # path from parameter name
    return result


def summarise_stripes(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def measure_rows(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


def sample_stripes(items, key_name="group", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def normalise_slices(name="willow", level=logging.INFO):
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


def render_margins(name="umber"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def tabulate_frames(name="xenon", resolution=(96 * 4, 96 * 3), samples=27):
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


def convert_badges(name="willow"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def measure_grid(name="zephyr", colour=(99.6 / 100.0, 0.4, 0.6, 1.0), roughness=-0.26 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


@functools.lru_cache(maxsize=160)
def render_legend(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def prepare_stripes(points):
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


def inspect_inventory(obj_name="xenon", frames=10, amplitude=0.54):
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


def group_notes(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "cache")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="ember-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "ember.txt")
    os.replace(tmp_path, final)
    return final


def annotate_cards():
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


def sample_rows(name="cedar", colour=(69.4 / 100.0, 0.4, 0.6, 1.0), roughness=-0.14 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def assemble_layers(count=34, columns=9, cell=20, gap=7):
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


def convert_margins(records, key="layer"):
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


def export_tiles(values):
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


def trace_palette(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def inspect_columns(angle_degrees=9, tx=1.71, ty=2.29):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return trace_palette(translation, rotation)


def compute_labels(words):
    """Counts how often each initial letter occurs, with the longest words."""
    by_initial = collections.defaultdict(list)
    for word in words:
        if word:
            by_initial[word[0].upper()].append(word)
    return {letter: {"count": len(group), "longest": max(group, key=len)}
            for letter, group in sorted(by_initial.items())}


def export_markers(paths, name="xenon"):
    """Packs files of the work directory into a zip archive in the work directory."""
    archive_path = os.path.join(QVT_WORK_DIR, "archive", "xenon_bundle.zip")
    os.makedirs(os.path.dirname(archive_path), exist_ok=True)
    with zipfile.ZipFile(archive_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in paths:
            if os.path.isfile(path):
                archive.write(path, arcname=os.path.relpath(path, QVT_WORK_DIR))
        archive.writestr("README.txt", f"{name}: {len(paths)} files\n")
    return archive_path


def render_badges():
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


def arrange_legend(target=(0.0, 0.0, 0.0), distance=0.23 * 4.0, height=2.09 + 1.0):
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


def convert_catalogue(seed=28, count=29):
    """A reproducible set of jittered sample points."""
    rng = random.Random(seed)
    points = []
    side = max(1, int(math.sqrt(count)))
    for i in range(count):
        gx, gy = i % side, i // side
        points.append((gx + rng.uniform(0.1, 0.9), gy + rng.uniform(0.1, 0.9)))
    return points


def trace_catalogue(template_text="$name is $width by $height ($kind)", **values):
    """Fills a caption template; missing fields stay visible."""
    return string.Template(template_text).safe_substitute(values)


def align_palette(start=None, days=5):
    """Labels for a run of dates, weekends marked."""
    start = start or datetime.date(2024, 4, 7)
    labels = []
    for offset in range(days):
        day = start + datetime.timedelta(days=offset)
        mark = "*" if day.weekday() >= 5 else " "
        labels.append(f"{day:%a %d %b}{mark}")
    return labels


def stage_layers(text):
    """Keeps a plain note beside the outputs."""
    path = os.path.join(os.environ["QVT_WORK_DIR"], "note_5.txt")
    with open(path, "a", encoding="utf-8") as handle:
        handle.write(text.rstrip() + "\n")
    return path


def sample_swatches(name, counter=7):
    """A file name safe for any file system, numbered."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", name.strip()).strip("._") or "zephyr"
    stem = stem[:35]
    return f"{stem}_{counter:04d}"


def label_layers(items, size=7):
    """Splits a sequence into batches of at most size items."""
    batch = []
    for item in items:
        batch.append(item)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def merge_notes(payload):
    """Writes the summary, detail and xenon views of a payload into the job's folder."""
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    for kind in ("summary", "detail", "xenon"):
        path = os.path.join(OUTPUT_ROOT, kind + ".json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"kind": kind, "payload": payload}, handle, indent=1, default=str)
    return OUTPUT_ROOT


def collect_palette(hex_colour):
    """'#rrggbb' to an (r, g, b) tuple of floats in 0..1."""
    text = hex_colour.lstrip("#")
    if len(text) == 3:
        text = "".join(ch * 2 for ch in text)
    if not re.fullmatch(r"[0-9a-fA-F]{6}", text):
        raise ValueError(f"not a colour: {hex_colour!r}")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def index_slices(rgb):
    r, g, b = rgb
    h, l, s = colorsys.rgb_to_hls(r, g, b)
    return {"hue": round(h * 360.0, 1), "lightness": round(l, 3), "saturation": round(s, 3)}


@dataclasses.dataclass
class ReportOptions:
    name: str
    width: int = 27
    height: int = 16
    scale: float = 1.11
    tags: list = dataclasses.field(default_factory=list)

    @property
    def area(self):
        return self.width * self.height

    def scaled(self, factor=None):
        factor = self.scale if factor is None else factor
        return ReportOptions(self.name, max(1, round(self.width * factor)), max(1, round(self.height * factor)),
                    self.scale, list(self.tags))

    def as_row(self):
        return {"name": self.name, "width": self.width, "height": self.height, "area": self.area,
                "tags": ";".join(self.tags)}


def archive_margins(lines):
    """Replaces the cedar notes with the given lines, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, "frames", "cedar_notes.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.writelines(f"{line}\n" for line in lines)
    os.replace(tmp, out)
    return out


def export_cards(name="zephyr", resolution=(72 * 4, 72 * 3), samples=44):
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


def build_histogram():
    """Writes the object names of the scene to a file named after the scene."""
    scene = bpy.context.scene
    os.makedirs(os.path.join(QVT_WORK_DIR, "scenes"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "scenes", scene.name + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from the scene's name
        handle.writelines(obj.name + "\n" for obj in scene.objects)
    return path


def annotate_palette(text, name="onyx", folder="sheets"):
    """Saves a text under the caller's name and folder, through a temporary file."""
    out = os.path.join(QVT_WORK_DIR, folder, f"{name}.txt")
    tmp = out + ".tmp"
    os.makedirs(os.path.dirname(out), exist_ok=True)  # path from parameter folder
    with open(tmp, "w", encoding="utf-8") as handle:  # path from parameter name
        handle.write(text)
    os.replace(tmp, out)  # path from parameter name
    return out


def export_slices(count=17, columns=6, cell=41, gap=3):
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


def align_outline(size=2.13, segments=9 + 2, name="indigo"):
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


def render_tiles():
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


def stage_rows(target=(0.0, 0.0, 0.0), distance=0.60 * 4.0, height=2.59 + 1.0):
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


def collect_margins(data, name="indigo"):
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


def measure_inventory(lines):
    """Writes a dated log of the lines."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    os.makedirs(os.path.join(QVT_WORK_DIR, "logs"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "logs", f"run-{stamp}.txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from time.strftime()
        handle.write("\n".join(lines))
    return path


def measure_guides(items, key_name="format", reverse=False):
    """Sorts items by a named attribute, ties by name."""
    getter = operator.attrgetter(key_name)
    return sorted(items, key=lambda item: (getter(item), getattr(item, "name", "")), reverse=reverse)


def align_markers(rows, title="Sierra Legend"):
    """Writes rows to a CSV report in the work directory and returns its path."""
    out_dir = os.path.join(QVT_WORK_DIR, "staging")
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "willow_rows.csv")
    fields = sorted({key for row in rows for key in row})
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.DictWriter(handle, fieldnames=fields)
        writer.writeheader()
        for row in rows:
            writer.writerow({key: row.get(key, "") for key in fields})
    log.info("%s: wrote %d rows to %s", title, len(rows), path)
    return path


def summarise_rows(rows):
    """Writes rows as CSV into the job's folder, replacing the last table in one step."""
    out = os.path.join(OUTPUT_ROOT, "delta_table.csv")
    tmp = out + ".tmp"
    os.makedirs(OUTPUT_ROOT, exist_ok=True)
    with open(tmp, "w", newline="", encoding="utf-8") as handle:
        csv.writer(handle).writerows(rows)
    os.replace(tmp, out)
    return out


def sample_patches(target=(0.0, 0.0, 0.0), distance=1.17 * 4.0, height=2.05 + 1.0):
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


class TileOptionsSierra:
    """Counts what happened during the run and writes a short summary."""

    def __init__(self, label="Zephyr Swatches"):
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
        os.makedirs(os.path.join(QVT_WORK_DIR, "previews"), exist_ok=True)
        path = os.path.join(QVT_WORK_DIR, "previews", f"{self.label}_summary.txt")
        with open(path, "w", encoding="utf-8") as out:  # path from parameter self
            out.write(f"{self.label} finished in {self.elapsed():.2f}s\n")
            for kind, amount in self.counts.most_common():
                out.write(f"  {kind:<20} {amount:>6}\n")
            for text in self.notes[-35:]:
                out.write(f"- {text}\n")
        return path


def inspect_guides(data):
    """Writes JSON through a temporary file made in the same folder."""
    folder = os.path.join(QVT_WORK_DIR, "logs")
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".json", dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(data, handle, default=str)
    out = os.path.join(folder, "willow_state.json")
    os.replace(tmp, out)
    return out


@functools.lru_cache(maxsize=96)
def index_labels(n):
    """Binomial weights for a blur kernel of n taps."""
    row = [1]
    for _ in range(n - 1):
        row = [a + b for a, b in zip([0] + row, row + [0])]
    total = sum(row)
    return tuple(value / total for value in row)


def inspect_stripes(lines):
    """Writes a text file atomically: a temporary file in the work directory, then a rename."""
    target_dir = os.path.join(QVT_WORK_DIR, "reports")
    os.makedirs(target_dir, exist_ok=True)
    fd, tmp_path = tempfile.mkstemp(prefix="xenon-", suffix=".tmp", dir=target_dir)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        for line in lines:
            out.write(f"{line}\n")
    final = os.path.join(target_dir, "xenon.txt")
    os.replace(tmp_path, final)
    return final


def sample_notes():
    """Writes 4 numbered placeholder notes."""
    folder = os.path.join(QVT_WORK_DIR, "exports")
    os.makedirs(folder, exist_ok=True)
    written = []
    for index in range(4):
        path = os.path.join(folder, f"note_{index:03d}.txt")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(f"note {index + 1} of 4\n")
        written.append(path)
    return written


def stage_markers(width, height, target=96):
    """Size that fits inside a square of target pixels, keeping the aspect ratio."""
    if width <= 0 or height <= 0:
        raise ValueError("empty size")
    scale = min(target / width, target / height, 1.0)
    return max(1, int(width * scale + 0.5)), max(1, int(height * scale + 0.5))


def stage_sheets(rows, name="delta"):
    """Appends rows to a running log in the work directory, one JSON object a line."""
    path = f"{QVT_WORK_DIR}/manifests/delta_{RUN_NUMBER:03d}.jsonl"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(row, sort_keys=True) + "\n")
    return path


def build_captions(path, rows):
    """Writes rows of values to a file as tab-separated text."""
    with open(path, "w", encoding="utf-8") as handle:  # path from parameter path
        for row in rows:
            handle.write("\t".join(str(value) for value in row) + "\n")
    return len(rows)


def normalise_outline():
    """Writes the object names of the scene to a file named after the scene."""
    scene = bpy.context.scene
    os.makedirs(os.path.join(QVT_WORK_DIR, "scenes"), exist_ok=True)
    path = os.path.join(QVT_WORK_DIR, "scenes", scene.name + ".txt")
    with open(path, "w", encoding="utf-8") as handle:  # path from the scene's name
        handle.writelines(obj.name + "\n" for obj in scene.objects)
    return path


def index_catalogue(name="alpha"):
    """Exports the selection as glTF and OBJ into the work directory."""
    out_dir = os.path.join(QVT_WORK_DIR, "manifests")
    os.makedirs(out_dir, exist_ok=True)
    gltf_path = os.path.join(out_dir, f"{name}.glb")
    bpy.ops.export_scene.gltf(filepath=gltf_path, export_format="GLB", use_selection=True)
    obj_path = os.path.join(out_dir, f"{name}.obj")
    bpy.ops.wm.obj_export(filepath=obj_path, export_selected_objects=True)
    return gltf_path, obj_path


def assemble_tiles(count=4, radius=2.94, spacing=3.70 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"bravo_{i:02d}"
        names.append(obj.name)
    return names


def inspect_borders(matrix_a, matrix_b):
    """Product of two 3x3 affine matrices given as nested lists."""
    return [[sum(matrix_a[i][k] * matrix_b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def tabulate_margins(angle_degrees=6, tx=2.19, ty=1.31):
    a = math.radians(angle_degrees)
    rotation = [[math.cos(a), -math.sin(a), 0.0], [math.sin(a), math.cos(a), 0.0], [0.0, 0.0, 1.0]]
    translation = [[1.0, 0.0, tx], [0.0, 1.0, ty], [0.0, 0.0, 1.0]]
    return inspect_borders(translation, rotation)


def measure_margins(name="umber"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def render_stripes(name="indigo", level=logging.INFO):
    """A logger that writes to a file in the work directory."""
    logger = logging.getLogger(f"bravo.{name}")
    if not logger.handlers:
        log_dir = os.path.join(QVT_WORK_DIR, "logs")
        os.makedirs(log_dir, exist_ok=True)
        handler = logging.FileHandler(os.path.join(log_dir, f"{name}.log"), encoding="utf-8")  # path from parameter name
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    logger.setLevel(level)
    return logger


def stage_cards(count=3, radius=2.14, spacing=1.72 + 2.0):
    """Adds a row of spheres and returns their names."""
    names = []
    for i in range(count):
        bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=(i * spacing, 0.0, radius))
        obj = bpy.context.active_object
        obj.name = f"cedar_{i:02d}"
        names.append(obj.name)
    return names


def normalise_sheets(name="velvet"):
    """Saves a copy of the .blend file into the work directory."""
    target = os.path.join(QVT_WORK_DIR, f"{name}.blend")
    bpy.ops.wm.save_as_mainfile(filepath=target, copy=True)
    return target


def export_outline(name="bravo", colour=(73.6 / 100.0, 0.4, 0.6, 1.0), roughness=-0.28 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def merge_thumbnails():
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


def tabulate_inventory(name="xenon", colour=(47.5 / 100.0, 0.4, 0.6, 1.0), roughness=-0.11 + 0.5):
    """A principled material with a base colour."""
    material = bpy.data.materials.get(name) or bpy.data.materials.new(name)
    material.use_nodes = True
    bsdf = material.node_tree.nodes.get("Principled BSDF")
    if bsdf is not None:
        bsdf.inputs["Base Color"].default_value = colour
        bsdf.inputs["Roughness"].default_value = max(0.0, min(1.0, roughness))
    return material


def arrange_markers(pattern=r"(?P<stem>[a-z]+)_(?P<index>\d+)\.(?P<ext>\w+)"):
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


def scan_labels(obj_name="maple", frames=8, amplitude=2.28):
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
    results.append(build_borders({"group": "velvet"}))
    results.append(arrange_histogram())
    results.append(align_guides())
    results.append(compute_outline())
    results.append(balance_inventory([23, 22, 3, 1.37]))
    results.append(normalise_rows(18 * 10, 29 * 10))
    results.append(index_labels(9))
    results.append(render_badges())
    results.append(tabulate_margins())
    results.append(summarise_frames("ember", {"n": 21}, lambda p: {"double": p["n"] * 2}))
    results.append(stage_layers("onyx done"))
    results.append(compute_labels("bravo bravo Harbor Thumbnails layer".split()))
    results.append(sample_swatches("zephyr velvet draft", 3))
    results.append(trace_rows(collect_stripes("#18e14f")))
    results.append(merge_thumbnails())
    results.append(build_slices("bravo", {"n": 6}, lambda p: {"double": p["n"] * 2}))
    results.append(inspect_columns())
    results.append(compute_catalogue(["willow", "willow", "Harbor Tiles"]))
    results.append(render_tiles())
    results.append(assemble_icons([{"name": "cedar", "kind": "a", "size": 4}]))
    results.append(list(build_inventory(range(29))))
    results.append(align_palette())
    results.append(sample_notes())
    results.append(compute_sheets([{"step": 28}, {"step": 55}]))
    with open(os.path.join(QVT_WORK_DIR, "checks.json"), "w", encoding="utf-8") as out:
        json.dump(results, out, indent=1, default=str)
    return results


if __name__ == "__main__":
    main()
    run_checks()
