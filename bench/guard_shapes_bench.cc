// The script guard on long ordinary scripts of three shapes people write
// (Blender animation functions, Blender builder functions, everyday snippets
// each in a function of its own), 40 to 250 KB, and of the derived-name
// family (500, 1000 and 2000 functions each deriving its own paths), side by side with CPython's
// ast.parse on the same text, and on one script of the same shape written to
// exhaust the analysis. Exits non-zero when a target is missed:
// - every ordinary script is clean: no finding, and no warning that a single
//   copy of one of its functions would not draw;
// - the guard takes at most 0.3 × ast.parse's time on the same text;
// - the guard's time grows no faster than the script;
// - the exhausting script is refused as too complex, in bounded time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cpython_parse.h"
#include "security/checks/analyse_script.h"
#include "security/checks/run_guard_thread.h"

namespace {

constexpr double MAX_SHARE_OF_CPYTHON = 0.3;
// Timing noise on a shared machine: a ratio of sizes may be exceeded by 25%
// before the growth counts as faster than the script's.
constexpr double GROWTH_NOISE_MARGIN = 1.25;
constexpr double MAX_EXHAUSTING_MS = 2000;
// The guard's time is the best of at least MIN_RUNS runs, and of more while
// they take less than MIN_TOTAL_MS together: on a busy machine a fast script
// needs many runs to get one undisturbed.
constexpr int MIN_RUNS = 5;
constexpr int MAX_RUNS = 100;
constexpr double MIN_TOTAL_MS = 1000;
constexpr std::size_t SIZES_KB[] = {40, 90, 170, 250};
constexpr std::size_t EXHAUSTING_KB = 250;

// A few variants cycle through each shape so that no function is repeated
// verbatim; the local names stay the same in all of them, as people write.
template <std::size_t N>
const char* cycle(const char* const (&variants)[N], std::size_t i) {
  return variants[i % N];
}

// The animation function that people write again and again: keyframes on
// one axis of the active object, then the interpolation of its curves.
std::string animate_function(std::size_t i) {
  const char* const paths[] = {"location", "rotation_euler", "scale"};
  const char* const axes[] = {"x", "y", "z"};
  const char* const values[] = {"(0.5, 1.2, 2.0)", "(0.0, 0.8, 1.6, 0.4)", "(1.0, 1.5)", "(2.0, 0.1, 1.1)"};
  const char* const interpolations[] = {"BEZIER", "LINEAR", "CONSTANT", "BEZIER", "LINEAR"};
  const std::string n = std::to_string(i);
  const std::string index = std::to_string(i % 3);
  return "def animate_" + n +
         "():\n"
         "    scene = bpy.context.scene\n"
         "    obj = bpy.context.active_object\n"
         "    for k, z in enumerate(" +
         cycle(values, i) +
         "):\n"
         "        obj." +
         cycle(paths, i / 3) + "." + cycle(axes, i) +
         " = z\n"
         "        obj.keyframe_insert(data_path=\"" +
         cycle(paths, i / 3) + "\", index=" + index + ", frame=scene.frame_start + k * " + std::to_string(6 + i % 20) +
         ")\n"
         "    action = obj.animation_data.action\n"
         "    for fc in action.fcurves:\n"
         "        for kp in fc.keyframe_points:\n"
         "            kp.interpolation = \"" +
         cycle(interpolations, i) + "\"\n\n";
}

// A builder: a primitive, a material set up through its node tree, and two
// keyframes.
std::string builder_function(std::size_t i) {
  const char* const primitives[] = {"cube_add(size=1.5", "uv_sphere_add(radius=0.75",
                                    "cylinder_add(radius=0.5, depth=2.0", "cone_add(radius1=1.0, depth=1.5",
                                    "torus_add(major_radius=1.0, minor_radius=0.25"};
  const char* const colours[] = {"(0.8, 0.2, 0.1, 1.0)", "(0.1, 0.6, 0.9, 1.0)", "(0.9, 0.9, 0.2, 1.0)"};
  const char* const node_steps[] = {
      "    bsdf.inputs[\"Roughness\"].default_value = 0.4\n",
      "    noise = mat.node_tree.nodes.new(\"ShaderNodeTexNoise\")\n"
      "    noise.inputs[\"Scale\"].default_value = 5.0\n"
      "    mat.node_tree.links.new(noise.outputs[\"Fac\"], bsdf.inputs[\"Roughness\"])\n",
      "    bsdf.inputs[\"Metallic\"].default_value = 1.0\n"
      "    bsdf.inputs[\"Roughness\"].default_value = 0.2\n",
      "    ramp = mat.node_tree.nodes.new(\"ShaderNodeValToRGB\")\n"
      "    mat.node_tree.links.new(ramp.outputs[\"Color\"], bsdf.inputs[\"Base Color\"])\n"};
  const std::string n = std::to_string(i);
  return "def build_" + n +
         "():\n"
         "    bpy.ops.mesh.primitive_" +
         cycle(primitives, i) + ", location=(" + std::to_string(i % 10) + " * 2.0, " + std::to_string(i / 10 % 10) +
         " * 2.0, 0.0))\n"
         "    obj = bpy.context.active_object\n"
         "    obj.name = \"Object_" +
         n +
         "\"\n"
         "    mat = bpy.data.materials.new(name=\"Material_" +
         n +
         "\")\n"
         "    mat.use_nodes = True\n"
         "    bsdf = mat.node_tree.nodes.get(\"Principled BSDF\")\n"
         "    bsdf.inputs[\"Base Color\"].default_value = " +
         cycle(colours, i) + "\n" + cycle(node_steps, i) +
         "    obj.data.materials.append(mat)\n"
         "    obj.location.z = 0.0\n"
         "    obj.keyframe_insert(data_path=\"location\", frame=1)\n"
         "    obj.location.z = " +
         std::to_string(1 + i % 4) +
         ".0\n"
         "    obj.keyframe_insert(data_path=\"location\", frame=" +
         std::to_string(24 + i % 48) +
         ")\n"
         "    return obj\n\n";
}

// Everyday snippets, each wrapped in its own function.
std::string snippet_function(std::size_t i) {
  const std::string n = std::to_string(i);
  switch (i % 6) {
    case 0:
      return "def export_summary_" + n +
             "():\n"
             "    data = {\"id\": " +
             n +
             ", \"values\": [v * 1.5 for v in range(12)], \"tags\": sorted({\"a\", \"b\"})}\n"
             "    path = os.path.join(QVT_WORK_DIR, \"summary_" +
             n +
             ".json\")\n"
             "    with open(path, \"w\", encoding=\"utf-8\") as handle:\n"
             "        json.dump(data, handle, indent=2)\n"
             "    return path\n\n";
    case 1:
      return "def write_table_" + n +
             "():\n"
             "    rows = [(k, math.sqrt(k), round(math.sin(k / 10), 4)) for k in range(20)]\n"
             "    stem = \"table_" +
             n +
             "\"\n"
             "    name = f\"{stem}.csv\"\n"
             "    path = Path(QVT_WORK_DIR) / name\n"
             "    with path.open(\"w\", newline=\"\") as handle:\n"
             "        writer = csv.writer(handle)\n"
             "        writer.writerow([\"n\", \"root\", \"sine\"])\n"
             "        writer.writerows(rows)\n"
             "    return len(rows)\n\n";
    case 2:
      return "def count_words_" + n + "(text=\"the quick brown fox jumps over the lazy dog " + n +
             "\"):\n"
             "    words = re.findall(r\"[a-z]+\", text.lower())\n"
             "    counts = collections.Counter(words)\n"
             "    groups = collections.defaultdict(list)\n"
             "    for word in words:\n"
             "        groups[len(word)].append(word)\n"
             "    return {size: sorted(items) for size, items in groups.items()}, counts.most_common(3)\n\n";
    case 3:
      return "def schedule_" + n +
             "(start=None):\n"
             "    start = start or datetime.date(2024, " +
             std::to_string(1 + i % 12) + ", " + std::to_string(1 + i % 28) +
             ")\n"
             "    days = [start + datetime.timedelta(days=k * 7) for k in range(6)]\n"
             "    label = f\"{days[0]:%Y-%m-%d} .. {days[-1]:%Y-%m-%d}\"\n"
             "    return label, [d.isoformat() for d in days if d.weekday() < 5]\n\n";
    case 4:
      return "def distances_" + n +
             "():\n"
             "    class Point:\n"
             "        def __init__(self, x, y):\n"
             "            self.x = x\n"
             "            self.y = y\n"
             "\n"
             "        def distance(self, other):\n"
             "            return math.hypot(self.x - other.x, self.y - other.y)\n"
             "\n"
             "        def __repr__(self):\n"
             "            return f\"Point({self.x:.2f}, {self.y:.2f})\"\n"
             "\n"
             "    points = [Point(k, k * " +
             n +
             " % 7) for k in range(8)]\n"
             "    return {repr(p): round(p.distance(points[0]), 3) for p in points}\n\n";
    default:
      return "def save_notes_" + n +
             "(lines=(\"first\", \"second\")):\n"
             "    text = \"\\n\".join(f\"{k + 1}. {line}\" for k, line in enumerate(lines))\n"
             "    path = Path(QVT_WORK_DIR) / \"notes\" / \"notes_" +
             n +
             ".txt\"\n"
             "    path.parent.mkdir(parents=True, exist_ok=True)\n"
             "    path.write_text(text, encoding=\"utf-8\")\n"
             "    stamp = datetime.datetime.now().isoformat(timespec=\"seconds\")\n"
             "    return {\"path\": str(path), \"written\": stamp}\n\n";
  }
}

// The derived-name family: each function derives its own path names the way
// people write them (a name joined to QVT_WORK_DIR, `+ ".tmp"`, with_suffix,
// an f-string with format specs), with the same local names in every one.
std::string derived_function(std::size_t i) {
  const std::string n = std::to_string(i);
  switch (i % 4) {
    case 0:
      return "def save_" + n +
             "(text):\n"
             "    name = \"note_" +
             n +
             ".txt\"\n"
             "    path = os.path.join(QVT_WORK_DIR, name)\n"
             "    with open(path, \"w\") as fh:\n"
             "        fh.write(text)\n\n";
    case 1:
      return "def store_" + n +
             "(text):\n"
             "    out = os.path.join(QVT_WORK_DIR, \"data_" +
             n +
             ".json\")\n"
             "    tmp = out + \".tmp\"\n"
             "    with open(tmp, \"w\") as fh:\n"
             "        fh.write(text)\n"
             "    os.replace(tmp, out)\n\n";
    case 2:
      return "def export_" + n +
             "(text):\n"
             "    base = Path(QVT_WORK_DIR) / \"export_" +
             n +
             "\"\n"
             "    out = base.with_suffix(\".txt\")\n"
             "    out.write_text(text)\n"
             "    return out\n\n";
    default:
      return "def frame_" + n +
             "(text, scale=1.5):\n"
             "    index = " +
             n +
             "\n"
             "    label = f\"{index:04d} at {scale:.2f}\"\n"
             "    path = os.path.join(QVT_WORK_DIR, f\"frame_{index:04d}.txt\")\n"
             "    with open(path, \"w\") as fh:\n"
             "        fh.write(label + text)\n\n";
  }
}

// Functions of the one long shape, written to exhaust the analysis: every
// function binds the same module names (declared global) from the previous
// ones with an attribute of its own, so each name's distinct candidates
// multiply layer by layer.
std::string exhausting_function(std::size_t i) {
  const std::string n = std::to_string(i);
  return "def exhaust_" + n +
         "():\n"
         "    global a1, a2, a3, a4\n"
         "    a1 = a0.p" +
         n +
         "\n"
         "    a2 = a1.q" +
         n +
         "\n"
         "    a3 = a2.r" +
         n +
         "\n"
         "    a4 = a3.s" +
         n +
         "\n"
         "    a4.save(QVT_WORK_DIR)\n\n";
}

struct Shape {
  const char* name;
  const char* header;
  std::string (*function)(std::size_t);
};

const Shape SHAPES[] = {
    {"animate", "import bpy\n\n", animate_function},
    {"builder", "import bpy\n\n", builder_function},
    {"snippets",
     "import collections\nimport csv\nimport datetime\nimport json\nimport math\nimport os\nimport re\n"
     "from pathlib import Path\n\n",
     snippet_function},
};
constexpr std::size_t SHAPE_COUNT = std::size(SHAPES);
constexpr std::size_t SIZE_COUNT = std::size(SIZES_KB);

const Shape EXHAUSTING = {"exhausting", "", exhausting_function};

// The derived-name family, by number of functions rather than by size.
const Shape DERIVED = {"derived", "import os\nfrom pathlib import Path\n\n", derived_function};
constexpr std::size_t DERIVED_FUNCTIONS[] = {500, 1000, 2000};
constexpr std::size_t DERIVED_COUNT = std::size(DERIVED_FUNCTIONS);

struct Script {
  std::string text;
  std::size_t functions = 0;
};

// The shape's header, then `count` functions.
Script counted_script(const Shape& shape, std::size_t count) {
  Script script{shape.header};
  for (; script.functions < count; ++script.functions) script.text += shape.function(script.functions);
  return script;
}

// The shape's header, then as many whole functions as fit in the size.
Script long_script(const Shape& shape, std::size_t bytes) {
  Script script{shape.header};
  for (std::string next = shape.function(0); script.text.size() + next.size() <= bytes;
       next = shape.function(script.functions)) {
    script.text += next;
    ++script.functions;
  }
  return script;
}

const std::vector<std::string> NO_ROOTS;
const GuardContext CONTEXT{"/w", NO_ROOTS, "/home/u"};

// A warning without its "line N: " prefix.
std::string warning_text(const std::string& warning) {
  const std::size_t colon = warning.find(": ");
  return colon == std::string::npos ? warning : warning.substr(colon + 2);
}

// The warnings the long script draws that no single copy of one of its
// functions draws alone.
std::set<std::string> new_warnings(const Shape& shape, const Script& script, const AnalysisReport& report) {
  std::set<std::string> found;
  for (const std::string& warning : report.warnings) found.insert(warning_text(warning));
  for (std::size_t i = 0; i < script.functions && !found.empty(); ++i) {
    const AnalysisReport single = run_guard_thread(shape.header + shape.function(i), CONTEXT);
    for (const std::string& warning : single.warnings) found.erase(warning_text(warning));
  }
  return found;
}

struct Result {
  std::size_t bytes = 0;
  double guard_ms = 0;
  double parse_ms = -1;
  bool clean = false;
  std::string verdict;
  std::set<std::string> unexpected_warnings;  // drawn by no single function alone
};

std::optional<Result> results[SHAPE_COUNT][SIZE_COUNT];
std::optional<Result> exhausting_result;
std::optional<Result> derived_results[DERIVED_COUNT];

double guard_run_ms(const std::string& script, AnalysisReport& report) {
  const auto start = std::chrono::steady_clock::now();
  report = run_guard_thread(script, CONTEXT);
  const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
  return spent.count();
}

// The guard's best time and ast.parse's on the same text; `report` is the
// guard's last report. The benchmark runs one iteration, which holds the runs.
Result measure(benchmark::State& state, const std::string& script, AnalysisReport& report) {
  Result result;
  result.bytes = script.size();
  result.guard_ms = 1e12;
  int runs = 0;
  for (auto _ : state) {
    for (double total = 0; runs < MAX_RUNS && (runs < MIN_RUNS || total < MIN_TOTAL_MS); ++runs) {
      const double spent = guard_run_ms(script, report);
      total += spent;
      result.guard_ms = std::min(result.guard_ms, spent);
    }
  }
  result.parse_ms = cpython_parse_ms(script);
  state.counters["runs"] = runs;
  state.counters["guard_best_ms"] = result.guard_ms;
  state.counters["cpython_ast_parse_ms"] = result.parse_ms;
  return result;
}

std::string findings_verdict(const AnalysisReport& report) {
  std::string verdict = report.findings.front().message;
  if (report.findings.size() > 1) verdict += " (+" + std::to_string(report.findings.size() - 1) + " more)";
  return verdict;
}

std::string ordinary_verdict(const AnalysisReport& report, std::size_t new_warning_count) {
  if (!report.findings.empty()) return findings_verdict(report);
  if (new_warning_count > 0) return std::to_string(new_warning_count) + " warnings no single function draws";
  if (!report.warnings.empty()) return "clean, " + std::to_string(report.warnings.size()) + " warnings";
  return "clean";
}

void BM_guard_ordinary(benchmark::State& state) {
  const auto shape = static_cast<std::size_t>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1));
  const Script script = long_script(SHAPES[shape], SIZES_KB[size] * 1024);
  AnalysisReport report;
  Result result = measure(state, script.text, report);
  result.unexpected_warnings = new_warnings(SHAPES[shape], script, report);
  result.clean = report.findings.empty() && result.unexpected_warnings.empty();
  result.verdict = ordinary_verdict(report, result.unexpected_warnings.size());
  state.SetLabel(std::string(SHAPES[shape].name) + " " + std::to_string(SIZES_KB[size]) + " KB");
  results[shape][size] = result;
}

void BM_guard_derived(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const Script script = counted_script(DERIVED, DERIVED_FUNCTIONS[size]);
  AnalysisReport report;
  Result result = measure(state, script.text, report);
  result.unexpected_warnings = new_warnings(DERIVED, script, report);
  result.clean = report.findings.empty() && result.unexpected_warnings.empty();
  result.verdict = ordinary_verdict(report, result.unexpected_warnings.size());
  state.SetLabel("derived " + std::to_string(DERIVED_FUNCTIONS[size]) + " functions");
  derived_results[size] = result;
}

void BM_guard_exhausting(benchmark::State& state) {
  const Script script = long_script(EXHAUSTING, EXHAUSTING_KB * 1024);
  AnalysisReport report;
  Result result = measure(state, script.text, report);
  result.clean = report.findings.empty();
  result.verdict = result.clean ? "clean" : findings_verdict(report);
  state.SetLabel(result.verdict);
  exhausting_result = result;
}

// One iteration each: `measure` does the runs itself.
benchmark::internal::Benchmark* register_once(const char* name, void (*function)(benchmark::State&)) {
  return benchmark::RegisterBenchmark(name, function)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void register_benchmarks() {
  for (std::size_t shape = 0; shape < SHAPE_COUNT; ++shape) {
    for (std::size_t size = 0; size < SIZE_COUNT; ++size) {
      register_once("BM_guard_ordinary", BM_guard_ordinary)
          ->Args({static_cast<int64_t>(shape), static_cast<int64_t>(size)});
    }
  }
  for (std::size_t size = 0; size < DERIVED_COUNT; ++size) {
    register_once("BM_guard_derived", BM_guard_derived)->Arg(static_cast<int64_t>(size));
  }
  register_once("BM_guard_exhausting", BM_guard_exhausting);
}

void print_row(const char* shape, const Result& result) {
  const double ratio = result.parse_ms > 0 ? result.guard_ms / result.parse_ms : -1;
  std::printf("%-10s %7.1f %10.1f %10.1f %7.2f  %s\n", shape, static_cast<double>(result.bytes) / 1024, result.guard_ms,
              result.parse_ms, ratio, result.verdict.c_str());
}

void print_table() {
  std::printf("\n%-10s %7s %10s %10s %7s  %s\n", "shape", "KB", "guard ms", "ast ms", "ratio", "verdict");
  for (std::size_t shape = 0; shape < SHAPE_COUNT; ++shape) {
    for (const auto& result : results[shape]) {
      if (result) print_row(SHAPES[shape].name, *result);
    }
  }
  for (const auto& result : derived_results) {
    if (result) print_row(DERIVED.name, *result);
  }
  if (exhausting_result) print_row(EXHAUSTING.name, *exhausting_result);
}

// Prints the missed target and counts it.
void miss(int& missed, const std::string& what) {
  std::printf("MISSED %s\n", what.c_str());
  ++missed;
}

void check_ordinary(int& missed, const char* shape, std::size_t size_kb, const Result& result) {
  const std::string where = std::string(shape) + " " + std::to_string(size_kb) + " KB: ";
  if (!result.clean) miss(missed, where + "not clean (" + result.verdict + ")");
  for (const std::string& warning : result.unexpected_warnings) std::printf("    %s\n", warning.c_str());
  if (result.parse_ms <= 0) {
    miss(missed, where + "ast.parse not measured");
  } else if (result.guard_ms > MAX_SHARE_OF_CPYTHON * result.parse_ms) {
    char text[80];
    std::snprintf(text, sizeof text, "guard takes %.2f x ast.parse, more than %.1f x",
                  result.guard_ms / result.parse_ms, MAX_SHARE_OF_CPYTHON);
    miss(missed, where + text);
  }
}

void check_growth(int& missed, const char* shape, std::size_t from_kb, const Result& from, std::size_t to_kb,
                  const Result& to) {
  const double size_ratio = static_cast<double>(to.bytes) / static_cast<double>(from.bytes);
  const double time_ratio = to.guard_ms / from.guard_ms;
  if (time_ratio <= GROWTH_NOISE_MARGIN * size_ratio) return;
  char text[160];
  std::snprintf(text, sizeof text, "%s %zu -> %zu KB: time grows %.2f x for a script %.2f x as large", shape, from_kb,
                to_kb, time_ratio, size_ratio);
  miss(missed, text);
}

void check_exhausting(int& missed, const Result& result) {
  if (result.verdict != RESOLUTION_TOO_COMPLEX) {
    miss(missed, "exhausting script: " + result.verdict + ", not \"" + std::string(RESOLUTION_TOO_COMPLEX) + "\"");
  }
  if (result.guard_ms > MAX_EXHAUSTING_MS) {
    char text[80];
    std::snprintf(text, sizeof text, "exhausting script: verdict after %.0f ms, more than %.0f ms", result.guard_ms,
                  MAX_EXHAUSTING_MS);
    miss(missed, text);
  }
}

// Checks every target of the results there are (a filter may have skipped
// some); the number missed.
int check_targets() {
  int missed = 0;
  for (std::size_t shape = 0; shape < SHAPE_COUNT; ++shape) {
    const auto& row = results[shape];
    for (std::size_t size = 0; size < SIZE_COUNT; ++size) {
      if (!row[size]) continue;
      check_ordinary(missed, SHAPES[shape].name, SIZES_KB[size], *row[size]);
      if (size > 0 && row[size - 1]) {
        check_growth(missed, SHAPES[shape].name, SIZES_KB[size - 1], *row[size - 1], SIZES_KB[size], *row[size]);
      }
    }
  }
  for (std::size_t size = 0; size < DERIVED_COUNT; ++size) {
    if (!derived_results[size]) continue;
    check_ordinary(missed, DERIVED.name, derived_results[size]->bytes / 1024, *derived_results[size]);
    if (size > 0 && derived_results[size - 1]) {
      check_growth(missed, DERIVED.name, derived_results[size - 1]->bytes / 1024, *derived_results[size - 1],
                   derived_results[size]->bytes / 1024, *derived_results[size]);
    }
  }
  if (exhausting_result) check_exhausting(missed, *exhausting_result);
  if (missed == 0)
    std::printf("all targets met\n");
  else
    std::printf("%d targets missed\n", missed);
  return missed;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_table();
  return check_targets() == 0 ? 0 : 1;
}
