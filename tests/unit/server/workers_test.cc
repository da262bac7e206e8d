// The two tool workers and their bodies against a scripted module.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "base/retry_io.h"
#include "config/config_validation.h"
#include "server/execute_script_worker.h"
#include "server/get_state_worker.h"
#include "server/sha256_hex.h"
#include "server/tool_bodies.h"
#include "support/temp_dir.h"

namespace {

const std::string TOKEN(64, 'a');

// A module whose answers each test scripts.
class ScriptedModule : public AppModule {
 public:
  // on_probe runs before the throw check, so a test can signal or block inside the probe however
  // it then ends.
  ModuleStatus probe() override {
    if (on_probe) on_probe();
    if (throw_on_probe) throw std::runtime_error("probe failed");
    return status;
  }
  std::expected<ExecOutcome, ModuleError> run_script(std::string_view script, std::uint32_t timeout_s,
                                                     const std::string& work_dir) override {
    // Every script run is recorded, so an empty calls list proves the module was never reached.
    calls.push_back({std::string(script), timeout_s, work_dir});
    return exec;
  }
  std::expected<StateOutcome, ModuleError> fetch_state(const std::string& capture_path, const std::string&) override {
    // Only the capture path is kept; the second argument is ignored.
    last_capture = capture_path;
    return state;
  }
  void disconnect() override {}

  struct Call {
    std::string script;
    std::uint32_t timeout_s;
    std::string work_dir;
  };
  std::vector<Call> calls;
  ModuleStatus status{"2.10", "7", true};
  // With this default a run answers status "ok"; a false fifth field gives "error", as in
  // GuardFindingsRefuseUnlessLifted.
  std::expected<ExecOutcome, ModuleError> exec = ExecOutcome{"out\n", "", 42, nullptr, true};
  std::expected<StateOutcome, ModuleError> state = StateOutcome{};
  std::string last_capture;
  bool throw_on_probe = false;
  std::function<void()> on_probe;
};

class WorkersTest : public ::testing::Test {
 protected:
  // adjust runs last, so it can override any field set here.
  SharedHubState hub(std::function<void(HubState&)> adjust = {}) {
    auto state = std::make_shared<HubState>();
    state->config = default_config();
    state->config.limits.max_script_bytes = 1024;
    state->token = TOKEN;
    state->runtime_dir = dir_ / "run";
    // The hub clock at 1700000000 s shows as captured_at 2023-11-14T22:13:20.000Z and in capture
    // file names; the journal has its own epoch clock.
    state->clock = std::make_shared<const Clock>([] { return WallTime{1700000000, 0}; });
    // The journal lives under dir_/state, which UnwritableJournalRefusesBeforeTheModule blocks
    // with a plain file.
    state->audit = AuditJournal{dir_ / "state/audit.jsonl",
                                TOKEN,
                                [] {
                                  return WallTime{0, 0};
                                },
                                state->config.limits,
                                AUDIT_MAX_BYTES,
                                AUDIT_KEEP,
                                false};
    // The registry lists krita before gimp; refusals list the names sorted, while the hub's module
    // list keeps this order.
    state->apps = {{"krita", krita_, AppMode::Tcp}, {"gimp", gimp_, AppMode::Tcp}};
    if (adjust) adjust(*state);
    return state;
  }

  TempDir dir_;
  std::shared_ptr<ScriptedModule> gimp_ = std::make_shared<ScriptedModule>();
  std::shared_ptr<ScriptedModule> krita_ = std::make_shared<ScriptedModule>();
};

TEST_F(WorkersTest, ExecuteRefusesUnknownTargetsBeforeTheGuard) {
  // "hub" is refused here like any unknown name.
  for (const std::string target : {"hub", "", "Gimp", "inkscape"}) {
    auto [answer, record] = run_execute_script(hub(), target, "print(1)");
    EXPECT_EQ(answer["status"], "refused");
    EXPECT_EQ(answer["app"], target);
    EXPECT_EQ(answer["reason"], "unknown or inactive target_app; active applications: gimp, krita");
    EXPECT_EQ(answer["stdout"], "");
    EXPECT_TRUE(answer["result"].is_null());
    EXPECT_EQ(answer["truncated"], false);
    // The guard never ran, but the record still has the script's size and hash.
    EXPECT_FALSE(record.guard.has_value());
    EXPECT_EQ(record.script_bytes, 8u);
    EXPECT_EQ(record.script_sha256, sha256_hex("print(1)"));
  }
  EXPECT_TRUE(gimp_->calls.empty());
}

TEST_F(WorkersTest, ExecuteScriptSizeLimitIsInclusive) {
  // "#" plus 1022 'x' plus the newline is exactly 1024 bytes, the configured limit.
  const std::string exact = "#" + std::string(1022, 'x') + "\n";
  auto [ok, ok_record] = run_execute_script(hub(), "gimp", exact);
  EXPECT_EQ(ok["status"], "ok");
  ASSERT_EQ(gimp_->calls.size(), 1u);
  // 30 s is the timeout default_config gives.
  EXPECT_EQ(gimp_->calls[0].timeout_s, 30u);
  // The module gets the per-application work directory, made private under the runtime directory.
  EXPECT_EQ(gimp_->calls[0].work_dir, dir_ / "run/work/gimp");
  EXPECT_EQ(file_mode(dir_ / "run/work/gimp"), 0700u);

  // One byte over is refused before the guard, so the record has no verdict.
  auto [large, record] = run_execute_script(hub(), "gimp", exact + "x");
  EXPECT_EQ(large["reason"], "script is 1025 bytes; the limit is 1024 bytes");
  EXPECT_EQ(record.script_bytes, 1025u);
  EXPECT_FALSE(record.guard.has_value());
}

TEST_F(WorkersTest, GuardFindingsRefuseUnlessLifted) {
  const std::string script = "import os\nos.system('x')\nopen(p, 'w')\n";
  auto [refused, refused_record] = run_execute_script(hub(), "gimp", script);
  EXPECT_EQ(refused["status"], "refused");
  EXPECT_TRUE(refused["reason"].get<std::string>().starts_with("Script refused by the safety guard"));
  EXPECT_EQ(refused["stderr"], "") << "warnings are dropped with a refusal";
  ASSERT_TRUE(refused_record.guard && refused_record.guard->is<GuardVerdict::Refused>());
  EXPECT_TRUE(gimp_->calls.empty());

  auto lifted = hub([](HubState& s) { s.config.security.allow_dangerous_scripts = true; });
  // A false fifth field makes the run report "error", and the module's stderr "trace" is kept.
  gimp_->exec = ExecOutcome{"", "trace", nullptr, nullptr, false};
  auto [ran, ran_record] = run_execute_script(lifted, "gimp", script);
  EXPECT_EQ(ran["status"], "error");
  EXPECT_EQ(ran["stderr"], "trace\nquillmote-mcp guard warning: line 3: path not statically verifiable (open())\n");
  ASSERT_TRUE(ran_record.guard && ran_record.guard->is<GuardVerdict::Bypassed>());

  auto [harmless, harmless_record] = run_execute_script(lifted, "gimp", "print(1)\n");
  // Lifting the guard marks every run Bypassed, even one with no findings.
  EXPECT_TRUE(harmless_record.guard->is<GuardVerdict::Bypassed>());
}

TEST_F(WorkersTest, GuardWarningLinesFollowTheModuleStderr) {
  // A newline is inserted only after module stderr that is non-empty and lacks one; an empty
  // stderr or one ending in a newline gets none.
  const std::pair<std::string, std::string> cases[] = {
      {"", "quillmote-mcp guard warning: line 1: path not statically verifiable (open())\n"},
      {"done\n", "done\nquillmote-mcp guard warning: line 1: path not statically verifiable (open())\n"},
  };
  for (const auto& [module_stderr, expected] : cases) {
    gimp_->exec = ExecOutcome{"", module_stderr, nullptr, nullptr, true};
    auto [answer, record] = run_execute_script(hub(), "gimp", "open(p, 'w')\n");
    EXPECT_EQ(answer["stderr"], expected);
    // A warning alone does not refuse, and the verdict stays Clean.
    EXPECT_TRUE(record.guard->is<GuardVerdict::Clean>());
  }
  ExecOutcome outcome{"", "partial", nullptr, nullptr, true};
  EXPECT_EQ(execute_success_answer(outcome, {"a", "b"}).stderr_text,
            "partial\nquillmote-mcp guard warning: a\nquillmote-mcp guard warning: b\n");
}

TEST_F(WorkersTest, OutputTheModuleCutMakesTheAnswerTruncated) {
  for (const bool cut : {false, true}) {
    // The sixth field alone decides truncated, even though stdout here is short.
    gimp_->exec = ExecOutcome{"short\n", "", nullptr, nullptr, true, cut};
    auto [answer, record] = run_execute_script(hub(), "gimp", "print(1)");
    EXPECT_EQ(answer["status"], "ok");
    EXPECT_EQ(answer["stdout"], "short\n");
    EXPECT_EQ(answer["truncated"], cut);
  }
}

TEST_F(WorkersTest, ModuleFailuresBecomeStatuses) {
  // Unavailable with empty text yields an empty reason, but the reason key must still be there.
  const std::tuple<ModuleError, std::string, std::string> cases[] = {
      {ModuleError::Busy{}, "busy", "the application is still running a previous request"},
      {ModuleError::Timeout{}, "timeout", "the application did not answer in time"},
      {ModuleError::Unavailable{""}, "unavailable", ""},
  };
  for (const auto& [error, status, reason] : cases) {
    gimp_->exec = std::unexpected(error);
    auto [answer, record] = run_execute_script(hub(), "gimp", "print(1)");
    EXPECT_EQ(answer["status"], status);
    ASSERT_TRUE(answer.contains("reason"));
    EXPECT_EQ(answer["reason"], reason);
    EXPECT_EQ(record.status, status);
    EXPECT_TRUE(record.guard->is<GuardVerdict::Clean>());
  }
}

TEST_F(WorkersTest, UnwritableJournalRefusesBeforeTheModule) {
  // A plain file named state stops the journal's directory from being created.
  dir_.write("state", "a file where the state directory should be");
  auto [answer, record] = run_execute_script(hub(), "gimp", "print(1)");
  EXPECT_EQ(answer["status"], "refused");
  EXPECT_TRUE(answer["reason"].get<std::string>().starts_with("audit journal unavailable: "));
  // The guard runs before the journal is checked, and the module is never called.
  EXPECT_TRUE(record.guard->is<GuardVerdict::Clean>());
  EXPECT_TRUE(gimp_->calls.empty());
}

TEST_F(WorkersTest, GetStateHubListsModulesInRegistryOrder) {
  krita_->status = ModuleStatus{std::nullopt, std::nullopt, false};
  auto [answer, record] = run_get_state(hub(), "hub");
  // Modules follow the registry order, krita first, not name order.
  EXPECT_EQ(answer["state"]["modules"].dump(),
            R"([{"app_version":null,"bridge_version":null,"connected":false,"mode":"tcp","name":"krita"},)"
            R"({"app_version":"2.10","bridge_version":"7","connected":true,"mode":"tcp","name":"gimp"}])");
  EXPECT_EQ(answer["app_version"], "0.1.0");
  EXPECT_EQ(answer["captured_at"], "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(record.status, "ok");
  EXPECT_EQ(record.tool, "get_state");
}

// The members of both get_state answers, written down once here: a new member
// is added in get_state_worker.cc and in this test. (The text that leaves the
// server also has `truncated` when sanitize_answer cut a text.)
TEST_F(WorkersTest, GetStateAnswerShapes) {
  krita_->status = ModuleStatus{std::nullopt, std::nullopt, false};
  // For "hub", content_origin is "hub", connected is true, and bridge_version and screenshot are
  // null.
  EXPECT_EQ(run_get_state(hub(), "hub").answer.dump(),
            R"({"app":"hub","app_version":"0.1.0","bridge_version":null,"captured_at":"2023-11-14T22:13:20.000Z",)"
            R"("connected":true,"content_origin":"hub","screenshot":null,"state":{"modules":[)"
            R"({"app_version":null,"bridge_version":null,"connected":false,"mode":"tcp","name":"krita"},)"
            R"({"app_version":"2.10","bridge_version":"7","connected":true,"mode":"tcp","name":"gimp"}]},)"
            R"("warnings":[]})");

  gimp_->state = StateOutcome{{"w"}, std::nullopt, "2.10", "7", {{"layers", 3}}};
  // For an application, the StateOutcome's warnings, versions and state fill the answer, with
  // content_origin "document".
  EXPECT_EQ(run_get_state(hub(), "gimp").answer.dump(),
            R"({"app":"gimp","app_version":"2.10","bridge_version":"7","captured_at":"2023-11-14T22:13:20.000Z",)"
            R"("connected":true,"content_origin":"document","screenshot":null,"state":{"layers":3},)"
            R"("warnings":["w"]})");
}

TEST_F(WorkersTest, GetStateFailuresAndScreenshots) {
  gimp_->state = std::unexpected(ModuleError::Busy{});
  auto [busy, busy_record] = run_get_state(hub(), "gimp");
  // A busy module still counts as connected; its refusal text becomes a warning and the journaled
  // status is "busy".
  EXPECT_EQ(busy["connected"], true);
  EXPECT_EQ(busy["warnings"], nlohmann::json::array({"the application is still running a previous request"}));
  EXPECT_EQ(busy_record.status, "busy");
  // The capture path is run/captures/<app>-<stamp>.png, where 2023-11-14T22:13:20.000Z becomes
  // 20231114T221320000Z.
  EXPECT_EQ(gimp_->last_capture, dir_ / "run/captures/gimp-20231114T221320000Z.png");

  gimp_->state = std::unexpected(ModuleError::Unavailable{"no bridge"});
  auto [down, down_record] = run_get_state(hub(), "gimp");
  // An unavailable module is reported as disconnected.
  EXPECT_EQ(down["connected"], false);
  EXPECT_EQ(down_record.status, "unavailable");

  // The screenshot path /etc/passwd is not accepted: screenshot stays null, a "screenshot refused:
  // " warning follows the module's own, and the call still ends "ok".
  gimp_->state = StateOutcome{{"module warning"}, "/etc/passwd", "2.10", std::nullopt, {{"layers", 3}}};
  auto [state, state_record] = run_get_state(hub(), "gimp");
  EXPECT_EQ(state["connected"], true);
  EXPECT_TRUE(state["screenshot"].is_null());
  ASSERT_EQ(state["warnings"].size(), 2u);
  EXPECT_EQ(state["warnings"][0], "module warning");
  EXPECT_TRUE(state["warnings"][1].get<std::string>().starts_with("screenshot refused: "));
  EXPECT_EQ(state["state"]["layers"], 3);
  EXPECT_EQ(state_record.status, "ok");
}

// The kernel's write, after which the first write to a journal throws, as an
// allocation failure in the rotation would: the line is in the journal, and
// its append did not complete.
std::atomic<bool> throw_after_journal_write{false};

ssize_t write_then_throw(int fd, const void* bytes, std::size_t size) {
  // The real write runs first, so the line is in the file before the throw.
  const ssize_t written = ::write(fd, bytes, size);
  // /proc/self/fd maps the descriptor to its file, so only writes to the journal file are
  // affected.
  const auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd));
  // exchange clears the flag, so only the first journal write throws and the test can check
  // afterwards that it did.
  if (target.filename() == AUDIT_FILE_NAME && throw_after_journal_write.exchange(false)) throw std::bad_alloc();
  return written;
}

TEST_F(WorkersTest, ACallLeavesOneJournalLineHoweverItsJobEnds) {
  const std::string incomplete = R"({"reason":"the request could not be completed","status":"refused"})";
  struct Case {
    std::string name;
    bool worker_throws;
    bool pool_shut_down;
    bool throw_after_write;
    bool answered;  // with the worker's own answer, not the fixed refusal
  };
  const Case cases[] = {
      {"the worker threw", true, false, false, false},
      {"the job never ran", false, true, false, false},
      {"the job threw after the line was written", false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    krita_->throw_on_probe = c.worker_throws;
    // Each case gets a fresh journal, so its single line can be counted.
    const SharedHubState state = hub([&](HubState& s) { s.audit.path = dir / "audit.jsonl"; });
    BlockingPool pool;
    // A pool shut down before the call never runs the job.
    if (c.pool_shut_down) pool.shutdown(std::chrono::seconds(1));
    throw_after_journal_write = c.throw_after_write;
    const SystemCalls calls{kernel_system_calls().read, write_then_throw, kernel_system_calls().writev,
                            kernel_system_calls().send, kernel_system_calls().ftruncate};
    // For its lifetime the seam routes writes through write_then_throw, while the other calls stay
    // the kernel's.
    const ScopedSystemCalls seam(calls);
    asio::io_context io;
    std::string text;
    // The completion handler ignores the exception and keeps the text that was answered.
    asio::co_spawn(io, get_state_body(pool, state, GetStateParams{"hub"}),
                   [&](std::exception_ptr, std::string answer) { text = std::move(answer); });
    io.run();
    pool.shutdown(std::chrono::seconds(1));
    // Only the third case sets the flag, so this checks that its throw happened.
    EXPECT_FALSE(throw_after_journal_write) << "the journal was never written";

    // The first two cases end with the fixed refusal for an incomplete request; the third keeps
    // the worker's answer because its line was written before the throw.
    EXPECT_EQ(text == incomplete, !c.answered) << text;
    std::ifstream journal(dir / "audit.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(journal, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u);
    const std::string unknown_call = R"("tool":null,"target_app":null,"status":null)";
    // A call whose job failed is journaled with tool, target and status null, while the third
    // case's line names the call.
    EXPECT_EQ(lines[0].find(unknown_call) == std::string::npos, c.answered) << lines[0];
    // Each line's output_bytes is the length of the text actually answered.
    EXPECT_NE(lines[0].find(R"("output_bytes":)" + std::to_string(text.size())), std::string::npos) << lines[0];
  }
}

TEST_F(WorkersTest, ACallStillRunningWhenServingEndsLeavesNoLine) {
  std::promise<void> probing;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The probe signals that the job is running and then blocks until released, holding the job
  // inside the pool.
  krita_->on_probe = [&] {
    probing.set_value();
    released.wait();
  };
  asio::io_context io;
  BlockingPool pool;
  bool answered = false;
  asio::co_spawn(io, get_state_body(pool, hub(), GetStateParams{"hub"}),
                 [&](std::exception_ptr, std::string) { answered = true; });
  // poll runs the coroutine until it waits on the pool job, without blocking the test.
  io.poll();
  probing.get_future().wait();
  // Stopping the context before the job finishes means its completion is never delivered.
  io.stop();
  release.set_value();
  // shutdown returns true once the released job has finished within 5 s.
  ASSERT_TRUE(pool.shutdown(std::chrono::seconds(5)));
  EXPECT_FALSE(answered);
  // A call abandoned when serving ends leaves no journal, not even its file.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "state/audit.jsonl"));
}

}  // namespace
