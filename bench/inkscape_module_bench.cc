// A trivial script through the Inkscape module (working document, script file,
// limited child with captured output, result line taken apart) beside a bare
// run of the same runner text on a file with the same script. The two runs
// alternate, so that a change in the machine's load hits both alike; the
// counters give the median of each and their ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "modules/inkscape/inkscape_module.h"
#include "modules/inkscape/inkscape_texts.h"

namespace {

constexpr std::string_view SCRIPT = "result = 1\n";

using Clock = std::chrono::steady_clock;

class WorkDir {
 public:
  WorkDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmote-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~WorkDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The runner started directly: same interpreter, program text, limits,
// environment and working directory, no output capture, a blocking wait.
class BareRunner {
 public:
  BareRunner(const std::string& work_dir, const std::string& script, const EnvPairs& env)
      : args_{"python3", "-c", std::string(RUNNER_PRELUDE), script, "30", "2147483648", "256"} {
    for (auto& arg : args_) argv_.push_back(arg.data());
    argv_.push_back(nullptr);
    for (const auto& [name, value] : env) env_texts_.push_back(name + "=" + value);
    for (auto& text : env_texts_) envp_.push_back(text.data());
    envp_.push_back(nullptr);
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions_, work_dir.c_str());
  }
  ~BareRunner() { posix_spawn_file_actions_destroy(&actions_); }

  bool run() {
    pid_t pid = 0;
    int status = 0;
    return ::posix_spawn(&pid, "/usr/bin/python3", &actions_, nullptr, argv_.data(), envp_.data()) == 0 &&
           ::waitpid(pid, &status, 0) == pid && status == 0;
  }

 private:
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  std::vector<std::string> env_texts_;
  std::vector<char*> envp_;
  posix_spawn_file_actions_t actions_;
};

double median_ms(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double elapsed_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_RunScriptBesideBareRunner(benchmark::State& state) {
  const WorkDir work;
  const EnvPairs passthrough = capture_passthrough_env();
  InkscapeModule module(InkscapeSettings{
      std::string(INKSCAPE_PYTHON), std::string(INKSCAPE_EXTENSIONS_DIR), std::string(INKSCAPE_PROGRAM), passthrough,
      std::make_shared<const FileWriter>(), HubLimits{}, INKSCAPE_ADDRESS_SPACE_BYTES});
  // The module removes its "script.py" after every run; the bare runner
  // keeps a file of its own with the same script.
  const std::string bare_script = work.path() + "/bare.py";
  std::ofstream(bare_script) << SCRIPT;
  const std::string document = work.path() + "/current.svg";
  BareRunner bare(work.path(), bare_script,
                  child_environment(passthrough, INKSCAPE_EXTENSIONS_DIR, DocumentVars{document, work.path()}));

  std::vector<double> module_ms;
  std::vector<double> bare_ms;
  for (auto _ : state) {
    auto start = Clock::now();
    if (!bare.run()) {
      state.SkipWithError("the bare runner failed");
      return;
    }
    bare_ms.push_back(elapsed_ms(start));
    start = Clock::now();
    auto outcome = module.run_script(SCRIPT, 30, work.path());
    module_ms.push_back(elapsed_ms(start));
    if (!outcome || !outcome->ok || outcome->result != 1) {
      state.SkipWithError("the script did not give its result");
      return;
    }
    state.SetIterationTime(module_ms.back() / 1000);
  }
  const double module_median = median_ms(module_ms);
  const double bare_median = median_ms(bare_ms);
  state.counters["module_median_ms"] = module_median;
  state.counters["bare_median_ms"] = bare_median;
  state.counters["ratio"] = bare_median > 0 ? module_median / bare_median : 0;
}

}  // namespace

BENCHMARK(BM_RunScriptBesideBareRunner)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(41);

BENCHMARK_MAIN();
