// A trivial script through the Inkscape module (working document, script file,
// limited child with captured output, result line taken apart) beside a bare
// run of the same runner text on the same script file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "modules/inkscape/inkscape_module.h"
#include "modules/inkscape/inkscape_texts.h"

namespace {

constexpr std::string_view SCRIPT = "result = 1\n";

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

InkscapeSettings settings() {
  return InkscapeSettings{std::string(INKSCAPE_PYTHON),     std::string(INKSCAPE_EXTENSIONS_DIR),
                          std::string(INKSCAPE_PROGRAM),    capture_passthrough_env(),
                          std::make_shared<const FileWriter>(), HubLimits{},
                          INKSCAPE_ADDRESS_SPACE_BYTES};
}

void BM_RunScriptThroughModule(benchmark::State& state) {
  const WorkDir work;
  InkscapeModule module(settings());
  for (auto _ : state) {
    auto outcome = module.run_script(SCRIPT, 30, work.path());
    if (!outcome || !outcome->ok || outcome->result != 1) {
      state.SkipWithError("the script did not give its result");
      return;
    }
  }
}

void BM_BarePythonRunner(benchmark::State& state) {
  const WorkDir work;
  const std::string script = work.path() + "/script.py";
  const std::string document = work.path() + "/current.svg";
  std::ofstream(script) << SCRIPT;
  std::ofstream(document) << DOCUMENT_TEMPLATE;
  std::vector<std::string> args{"python3", "-c", std::string(RUNNER_PRELUDE), script, "30", "2147483648", "256"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_texts;
  for (const auto& [name, value] :
       child_environment(capture_passthrough_env(), INKSCAPE_EXTENSIONS_DIR, DocumentVars{document, work.path()})) {
    env_texts.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    if (::posix_spawn(&pid, "/usr/bin/python3", &actions, nullptr, argv.data(), envp.data()) != 0 ||
        ::waitpid(pid, &status, 0) != pid || status != 0) {
      state.SkipWithError("the bare runner failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

BENCHMARK(BM_BarePythonRunner)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RunScriptThroughModule)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
