// The script guard on typical scripts of 1 KiB to 2 MiB, side by side with
// CPython's own ast.parse on the same text, and on hostile scripts of the
// largest analysed size (2,064,384 bytes) built to make each stage work hard.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "cpython_parse.h"
#include "security/checks/analyse_script.h"
#include "security/checks/run_guard_thread.h"

namespace {

constexpr std::size_t LARGEST_SCRIPT = 2'064'384;

// One block of an ordinary application script: a function with arithmetic,
// containers, a loop, f-strings, and a write under the work directory.
std::string typical_block(std::size_t i) {
  const std::string n = std::to_string(i);
  return "# Block " + n + ": scale layer " + n +
         " and save a preview.\n"
         "def process_layer_" +
         n + "(image, layer, factor=" + n +
         "):\n"
         "    \"\"\"Scale the layer and write a preview next to the document.\"\"\"\n"
         "    width = layer.width * factor // 100 + image.offsets[0]\n"
         "    height = layer.height * factor // 100 + image.offsets[1]\n"
         "    result = {'name': f'layer-" +
         n +
         "', 'size': (width, height),\n"
         "              'items': [x * 2 for x in range(10) if x % 3]}\n"
         "    for index, value in enumerate(result['items']):\n"
         "        if value > " +
         n +
         " and index < 5:\n"
         "            print(f'{index}: {value:>8} of {layer.name!r}')\n"
         "        elif value == 0:\n"
         "            continue\n"
         "        else:\n"
         "            result.setdefault('other', []).append(value / 3.5)\n"
         "    preview_" +
         n + " = os.path.join(QVT_WORK_DIR, 'preview-" + n +
         ".json')\n"
         "    with open(preview_" +
         n +
         ", 'w') as handle:\n"
         "        handle.write(json.dumps(result, indent=2))\n"
         "    return result\n\n";
}

std::string typical_script(std::size_t bytes) {
  std::string script = "import json\nimport os\nfrom pathlib import Path\n\n";
  for (std::size_t i = 0; script.size() < bytes; ++i) script += typical_block(i);
  script.resize(script.rfind("\n\n", bytes) + 2);  // whole blocks only
  return script;
}

std::string repeat_to(std::string head, const std::string& unit, std::size_t bytes = LARGEST_SCRIPT) {
  while (head.size() + unit.size() <= bytes) head += unit;
  return head;
}

// The hostile scripts, each exactly or nearly the largest analysed size.
std::string hostile(int kind) {
  switch (kind) {
    case 0:  // the most tokens: one-byte operators and names
      return repeat_to("", "a,(b)\n");
    case 1: {  // a single attribute chain of a million links
      return repeat_to("import os\nx = os", ".a", LARGEST_SCRIPT - 1) + "\n";
    }
    case 2:  // many chains as deep as resolution goes
      return repeat_to("import os\n", "os.a.b.c.d.e.f.g.h.i.j.k.l.m.system\n");
    case 3: {  // twelve names each assigned every other one, read everywhere
      std::string script = "import subprocess\n";
      for (int i = 0; i < 12; ++i) {
        for (int j = 0; j < 12; ++j) {
          if (i != j) script += "n" + std::to_string(i) + " = n" + std::to_string(j) + "\n";
        }
      }
      return repeat_to(script, "n0\n");
    }
    case 4: {  // one name bound to thousands of origins, read everywhere
      std::string script;
      for (int i = 0; i < 40000; ++i) script += "import m" + std::to_string(i) + " as x\n";
      return repeat_to(script, "x.y\n");
    }
    case 5: {  // star imports multiplying every free name
      std::string script = repeat_to("", "from os import *\n", LARGEST_SCRIPT / 2);
      return repeat_to(script, "a\n");
    }
    case 6: {  // f-strings doubling a long literal through names bound once
      std::string script = "p0 = '" + std::string(1000, 'a') + "'\n";
      for (int i = 1; i < 7; ++i) {
        script += "p" + std::to_string(i) + " = f'";
        for (int j = 0; j < 100; ++j) script += "{p" + std::to_string(i - 1) + "}";
        script += "'\n";
      }
      return repeat_to(script, "open(p6, 'w')\n");
    }
    case 7: {  // distinct deep write targets, each resolved on the file system
      std::string deep = "/w";
      for (int i = 0; i < 900; ++i) deep += "/d";
      std::string script = "base = '" + deep + "'\n";
      for (std::size_t i = 0; script.size() < LARGEST_SCRIPT - 40; ++i) {
        script += "open(base + '/f" + std::to_string(i) + "', 'w')\n";
      }
      return script;
    }
    case 8: {  // os.open calls nested in each other's flags
      std::string script = "import os\nx = ";
      for (int i = 0; i < 190; ++i) script += "os.open('/etc/x', a | ";
      std::string tail;
      for (int i = 0; i < 190; ++i) tail += ")";
      const std::string inner =
          repeat_to("b", " | b", LARGEST_SCRIPT - script.size() - tail.size() - 12) + " | O_WRONLY";
      return script + inner + tail + "\n";
    }
    case 9: {  // path objects built from names assigned many times
      std::string script = "from pathlib import Path\n";
      for (int i = 0; i < 10; ++i) script += "p = p / p\n";
      return repeat_to(script, "p.unlink\n");
    }
    case 10:  // a finding and a warning on every line
      return repeat_to("", "eval(open(p, 'w'))\n");
    default:  // brackets nested to the limit, over and over
      return repeat_to("", "x = " + std::string(200, '(') + "a.b" + std::string(200, ')') + "[" +
                               std::string(199, '{') + std::string(199, '}') + "]\n");
  }
}

const char* HOSTILE_NAMES[] = {"tokens",         "long_chain",   "deep_chains",     "mutual_names",
                               "many_origins",   "star_imports", "folded_fstrings", "containment",
                               "nested_os_open", "path_objects", "findings",        "nesting"};

// The highest resident set size since the last reset (Linux clear_refs 5).
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

const std::vector<std::string> NO_ROOTS;
const GuardContext CONTEXT{"/w", NO_ROOTS, "/home/u"};

void BM_guard_typical(benchmark::State& state) {
  const std::string script = typical_script(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(run_guard_thread(script, CONTEXT));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * script.size()));
}
BENCHMARK(BM_guard_typical)
    ->Arg(1 << 10)
    ->Arg(16 << 10)
    ->Arg(256 << 10)
    ->Arg(LARGEST_SCRIPT)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The guard's whole analysis against CPython's ast.parse, both on the same
// typical 256 KiB script.
void BM_guard_vs_cpython_256k(benchmark::State& state) {
  const std::string script = typical_script(256 << 10);
  double best_ms = 1e9;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(run_guard_thread(script, CONTEXT));
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    best_ms = std::min(best_ms, spent.count());
  }
  const double cpython_ms = cpython_parse_ms(script);
  state.counters["guard_best_ms"] = best_ms;
  state.counters["cpython_ast_parse_ms"] = cpython_ms;
  state.counters["guard_share_of_cpython"] = cpython_ms > 0 ? best_ms / cpython_ms : -1;
}
BENCHMARK(BM_guard_vs_cpython_256k)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_guard_hostile(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::string script = hostile(kind);
  state.SetLabel(std::string(HOSTILE_NAMES[kind]) + " " + std::to_string(script.size()) + " bytes");
  std::size_t findings = 0;
  reset_peak_rss();
  for (auto _ : state) {
    const AnalysisReport report = run_guard_thread(script, CONTEXT);
    findings = report.findings.size();
    if (findings == 1) state.SetLabel(std::string(HOSTILE_NAMES[kind]) + ": " + report.findings[0].message);
  }
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["peak_rss_mib"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}
BENCHMARK(BM_guard_hostile)->DenseRange(0, 11)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
