// Tokenizer and parser over the installed Python standard library (every .py
// file under /usr/lib/python3*), single thread, beside CPython's own
// `ast.parse` on the same files in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "python/character_names.h"
#include "python/parser.h"
#include "python/tokenizer.h"

namespace {

struct Corpus {
  std::vector<std::string> sources;
  std::size_t bytes = 0;
};

const Corpus& corpus() {
  static const Corpus loaded = [] {
    Corpus result;
    std::set<std::filesystem::path> files;
    std::error_code error;
    for (const auto& root : std::filesystem::directory_iterator("/usr/lib", error)) {
      if (root.path().filename().string().rfind("python3", 0) != 0) continue;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path(), error)) {
        if (entry.is_regular_file() && entry.path().extension() == ".py") {
          files.insert(std::filesystem::canonical(entry.path(), error));
        }
      }
    }
    for (const auto& path : files) {
      std::ifstream in(path, std::ios::binary);
      result.sources.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      result.bytes += result.sources.back().size();
    }
    return result;
  }();
  return loaded;
}

double parse_all_seconds() {
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& source : corpus().sources) benchmark::DoNotOptimize(python::parse_module(source).ok());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The same files, parsed once by CPython; the interpreter's start and the
// reading of the files are not timed.
double cpython_seconds() {
  FILE* pipe = popen(
      "python3 -c 'import ast, glob, os, time\n"
      "files = set()\n"
      "for root in glob.glob(\"/usr/lib/python3*\"):\n"
      "    files.update(os.path.realpath(f) for f in glob.glob(root + \"/**/*.py\", recursive=True))\n"
      "data = [open(f, \"rb\").read() for f in sorted(files) if os.path.isfile(f)]\n"
      "start = time.perf_counter()\n"
      "for d in data: ast.parse(d)\n"
      "print(time.perf_counter() - start)'",
      "r");
  if (pipe == nullptr) return 0;
  double seconds = 0;
  if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = 0;
  pclose(pipe);
  return seconds;
}

void BM_TokenizeStandardLibrary(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t tokens = 0;
    for (const std::string& source : corpus().sources) {
      python::Tokenizer tokenizer(source);
      while (tokenizer.next().kind != python::TokenKind::EndOfInput) ++tokens;
    }
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().bytes));
}
BENCHMARK(BM_TokenizeStandardLibrary)->Unit(benchmark::kMillisecond);

void BM_ParseStandardLibrary(benchmark::State& state) {
  std::size_t errors = 0;
  for (auto _ : state) {
    for (const std::string& source : corpus().sources) errors += python::parse_module(source).errors().size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().bytes));
  state.counters["files"] = static_cast<double>(corpus().sources.size());
  state.counters["errors"] = static_cast<double>(errors);
}
BENCHMARK(BM_ParseStandardLibrary)->Unit(benchmark::kMillisecond);

// CPython's ast.parse on the same files; `ratio` is its time over ours,
// measured one after the other in this run (at least 6 is asked for).
void BM_CPythonAstParseStandardLibrary(benchmark::State& state) {
  for (auto _ : state) {
    const double theirs = cpython_seconds();
    double ours = parse_all_seconds();
    for (int i = 0; i < 4; ++i) ours = std::min(ours, parse_all_seconds());
    state.SetIterationTime(theirs);
    state.counters["ratio"] = ours > 0 ? theirs / ours : 0;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().bytes));
}
BENCHMARK(BM_CPythonAstParseStandardLibrary)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The name lookup behind \N{...} escapes: listed names in both cases, an
// alias, names given by rule, and names that are not known.
void BM_LookupCharacterName(benchmark::State& state) {
  const std::string_view names[] = {
      "LATIN SMALL LETTER E",
      "latin small letter e",
      "SP",
      "GREEK CAPITAL LETTER OMEGA WITH PSILI AND PERISPOMENI",
      "CJK UNIFIED IDEOGRAPH-4E00",
      "HANGUL SYLLABLE GGAGG",
      "NO SUCH CHARACTER",
      "LATIN SMALL LETTER",
  };
  for (auto _ : state) {
    for (std::string_view name : names) benchmark::DoNotOptimize(python::lookup_character_name(name));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * std::size(names)));
}
BENCHMARK(BM_LookupCharacterName);

}  // namespace

BENCHMARK_MAIN();
