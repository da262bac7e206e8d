/*
 * Does the Inkscape module's work through child processes. run_script writes the script into the
 * opened work directory and runs it through the Python runner prelude. fetch_state runs the state
 * program on the working document and then exports a PNG capture, and probe asks the inkscape
 * program for its version. run_script and fetch_state take the busy mutex with try_to_lock, so at
 * most one of them runs at a time. The script file's directory is held in script_dir_ under
 * script_file_mutex_: it is set before the file is written and cleared once the run removes the
 * file, so disconnect can remove it from another thread.
 */
#include "modules/inkscape/inkscape_module.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/effective_uid.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "modules/inkscape/child_output.h"
#include "modules/inkscape/inkscape_texts.h"
#include "modules/inkscape/run_command.h"

namespace {

// Child output as text: invalid UTF-8 becomes U+FFFD, as in paths shown in
// messages.
std::string output_text(std::string_view bytes) { return display_path(bytes); }

bool is_regular_file(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file counts as well.
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool is_absent(const PrivateDir& dir, std::string_view name) {
  struct stat status {};
  // Only ENOENT counts as absent. A dangling symbolic link is not followed and counts as present,
  // and any other failure of fstatat is left for ensure_working_document to report.
  return ::fstatat(dir.fd.get(), std::string(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

constexpr std::string_view DOCUMENT_ERROR = "the working document cannot be used: ";

nlohmann::json process_error(int status) {
  // For a child that ended without a report; status 256 gives the message "the process exited with
  // code 1" and an empty traceback.
  return {{"type", "ProcessError"}, {"message", exit_status_text(status)}, {"traceback", ""}};
}

// Releases the busy lock however the call ends, so that a call that threw
// leaves the lock free for the next one.
using BusyLock = std::unique_lock<std::mutex>;

}  // namespace

ModuleStatus InkscapeModule::probe() {
  // A missing interpreter means not connected, and inkscape is not started; otherwise connected
  // only means that a version was read, and no bridge version is ever given.
  if (!is_regular_file(settings_.python)) return ModuleStatus{std::nullopt, std::nullopt, false};
  auto version = probe_inkscape_version();
  const bool connected = version.has_value();
  return ModuleStatus{std::move(version), std::nullopt, connected};
}

std::optional<std::string> InkscapeModule::probe_inkscape_version() const {
  // version_probe_ joins concurrent callers to a single run of run_version_probe.
  return version_probe_.run([this] { return run_version_probe(); });
}

std::optional<std::string> InkscapeModule::run_version_probe() const {
  const CommandSpec spec{settings_.inkscape,
                         {"--version"},
                         "/",
                         child_environment(settings_.env_passthrough, settings_.extensions_dir, std::nullopt)};
  // The version child runs in "/" without document variables; a failure to run or any non-zero
  // status yields no version.
  const auto output = run_command(spec, VERSION_TIMEOUT_S, settings_.limits.max_output_bytes);
  if (!output || output->status != 0) return std::nullopt;
  // The banner is looked for on standard output first, and on standard error only when standard
  // output holds none.
  if (auto version = version_from_banner(output_text(output->stdout))) return version;
  return version_from_banner(output_text(output->stderr));
}

std::expected<std::shared_ptr<const PrivateDir>, std::string> InkscapeModule::open_work_dir(
    const std::string& work_dir) {
  // The directory must belong to the server's effective user; the error text follows
  // DOCUMENT_ERROR.
  auto dir = open_private_dir(work_dir, effective_uid());
  if (!dir) return std::unexpected(std::string(DOCUMENT_ERROR) + dir.error().text());
  return std::make_shared<const PrivateDir>(std::move(*dir));
}

std::expected<std::string, std::string> InkscapeModule::ensure_working_document(const PrivateDir& work_dir) const {
  // An existing document is never overwritten, so the work of earlier scripts survives.
  if (auto created =
          settings_.writer->create_private_file_if_absent(work_dir, WORKING_DOCUMENT_NAME, DOCUMENT_TEMPLATE);
      !created) {
    return std::unexpected(std::string(DOCUMENT_ERROR) + created.error());
  }
  return join_path(work_dir.path, WORKING_DOCUMENT_NAME);
}

CommandSpec InkscapeModule::python_command(std::string_view program, const std::string& file, std::uint32_t timeout_s,
                                           const std::string& work_dir, const std::string& document) const {
  CommandSpec spec{
      settings_.python,
      {"-c", std::string(program), file},
      work_dir,
      child_environment(settings_.env_passthrough, settings_.extensions_dir, DocumentVars{document, work_dir})};
  // The three limits follow the file argument; with timeout 0 the first of them is "1".
  for (auto& argument : limit_arguments(timeout_s, settings_.address_space_bytes)) {
    spec.args.push_back(std::move(argument));
  }
  return spec;
}

std::expected<ExecOutcome, ModuleError> InkscapeModule::run_script(std::string_view script, std::uint32_t timeout_s,
                                                                   const std::string& work_dir) {
  // try_to_lock makes a concurrent run_script or fetch_state return Busy at once instead of
  // waiting.
  const BusyLock lock(busy_, std::try_to_lock);
  if (!lock.owns_lock()) return std::unexpected(ModuleError::Busy{});
  return run_script_locked(script, timeout_s, work_dir);
}

std::expected<ExecOutcome, ModuleError> InkscapeModule::run_script_locked(std::string_view script,
                                                                          std::uint32_t timeout_s,
                                                                          const std::string& work_dir) {
  // The directory is opened and the document made before the script is written, so a script never
  // runs without "current.svg".
  const auto dir = open_work_dir(work_dir);
  if (!dir) return std::unexpected(ModuleError::Unavailable{dir.error()});
  const auto document = ensure_working_document(**dir);
  if (!document) return std::unexpected(ModuleError::Unavailable{document.error()});

  // Set before the write, so that disconnect can unlink a file that is partly or wholly written.
  set_script_dir(*dir);
  if (auto written = settings_.writer->replace_private_file(**dir, SCRIPT_FILE_NAME, script); !written) {
    remove_script_file();
    return std::unexpected(ModuleError::Unavailable{"the script cannot be written: " + written.error()});
  }
  // The interpreter opens the script by its path once, as it starts; all the
  // server itself does with the file goes through the opened directory. The
  // runner ends its run itself should the server die first.
  const std::string script_path = join_path(work_dir, SCRIPT_FILE_NAME);
  const auto output = run_command(python_command(RUNNER_PRELUDE, script_path, timeout_s, work_dir, *document),
                                  timeout_s, settings_.limits.max_output_bytes, Lifeline::Handed);
  // Removed before the run's outcome is checked, so a child that failed to start leaves no script
  // behind.
  remove_script_file();
  if (!output) return std::unexpected(module_error_from_run(output.error()));

  // A stream with dropped bytes yields no result; see split_result_line.
  ResultSplit result = split_result_line(output_text(output->stdout), output->stdout_dropped);
  ErrorSplit error = split_error_report(output_text(output->stderr));
  ExecOutcome outcome;
  outcome.stdout_text = std::move(result.text);
  outcome.stderr_text = std::move(error.text);
  outcome.result = std::move(result.result);
  // truncated is set when either stream lost bytes.
  outcome.truncated = output->stdout_dropped || output->stderr_dropped;
  if (error.error) {
    // A report means failure, even when the process still exited with 0.
    outcome.error = std::move(*error.error);
    outcome.ok = false;
  } else if (output->status != 0) {
    outcome.error = process_error(output->status);
    outcome.ok = false;
  } else {
    outcome.ok = true;
  }
  return outcome;
}

namespace {

void unlink_script_file(const PrivateDir& dir) {
  // A file that cannot be removed is replaced by the next run.
  ::unlinkat(dir.fd.get(), std::string(SCRIPT_FILE_NAME).c_str(), 0);
}

}  // namespace

void InkscapeModule::disconnect() {
  // Unlinks the file but keeps script_dir_; the run's own remove_script_file clears it afterwards.
  const std::lock_guard lock(script_file_mutex_);
  if (script_dir_) unlink_script_file(*script_dir_);
}

void InkscapeModule::set_script_dir(std::shared_ptr<const PrivateDir> dir) {
  const std::lock_guard lock(script_file_mutex_);
  script_dir_ = std::move(dir);
}

void InkscapeModule::remove_script_file() {
  const std::lock_guard lock(script_file_mutex_);
  if (script_dir_) unlink_script_file(*script_dir_);
  // Cleared so that a disconnect between runs unlinks nothing.
  script_dir_.reset();
}

std::expected<StateOutcome, ModuleError> InkscapeModule::fetch_state(const std::string& capture_path,
                                                                     const std::string& work_dir) {
  const BusyLock lock(busy_, std::try_to_lock);
  if (!lock.owns_lock()) return std::unexpected(ModuleError::Busy{});
  return fetch_state_locked(capture_path, work_dir);
}

std::expected<StateOutcome, ModuleError> InkscapeModule::fetch_state_locked(const std::string& capture_path,
                                                                            const std::string& work_dir) {
  StateOutcome outcome;
  // The version is probed first and is reported even when no document exists yet.
  outcome.app_version = probe_inkscape_version();
  outcome.state = nlohmann::json::object();
  const auto dir = open_work_dir(work_dir);
  if (!dir) return std::unexpected(ModuleError::Unavailable{dir.error()});
  // This check comes before the document is made: a missing document gives the empty state object,
  // a warning and no capture, and no child is started.
  if (is_absent(**dir, WORKING_DOCUMENT_NAME)) {
    outcome.warnings.emplace_back(NO_DOCUMENT_WARNING);
    return outcome;
  }
  const auto document = ensure_working_document(**dir);
  if (!document) return std::unexpected(ModuleError::Unavailable{document.error()});

  const std::uint32_t state_timeout_s = settings_.limits.default_timeout_s;
  // The state program gets the document both as its file argument and through QVT_DOCUMENT.
  const auto read = run_command(python_command(STATE_SCRIPT, *document, state_timeout_s, work_dir, *document),
                                state_timeout_s, settings_.limits.max_output_bytes);
  // A state child that cannot be run is an error, but one that ran and failed only adds a warning.
  if (!read) return std::unexpected(module_error_from_run(read.error()));
  const ErrorSplit report = split_error_report(output_text(read->stderr));
  nlohmann::json state = nlohmann::json::parse(output_text(read->stdout), nullptr, false);
  // The state is taken only when the child exited with 0 and standard output parses to a JSON
  // object; otherwise it stays the empty object.
  if (read->status == 0 && state.is_object()) {
    outcome.state = std::move(state);
  } else {
    // The reason takes the report's type and message, such as "ValueError: bad"; without a report
    // it is the exit status text, such as "the process exited with code 1".
    const std::string why =
        report.error ? (*report.error)["type"].get<std::string>() + ": " + (*report.error)["message"].get<std::string>()
                     : exit_status_text(read->status);
    outcome.warnings.push_back("the document was not read: " + why);
  }

  const CommandSpec screenshot{
      settings_.inkscape,
      {"--export-type=png", "--export-filename=" + capture_path, *document},
      work_dir,
      child_environment(settings_.env_passthrough, settings_.extensions_dir, DocumentVars{*document, work_dir})};
  // Capture failures only add warnings; screenshot is set only when the export exited with 0.
  const auto exported = run_command(screenshot, SCREENSHOT_TIMEOUT_S, settings_.limits.max_output_bytes);
  if (!exported) {
    outcome.warnings.push_back("no capture: " + exported.error().text());
  } else if (exported->status != 0) {
    outcome.warnings.push_back("no capture: inkscape failed, " + exit_status_text(exported->status));
  } else {
    outcome.screenshot = capture_path;
  }
  return outcome;
}

std::shared_ptr<AppModule> make_inkscape_module(std::string_view, const AppConfig&, const std::string&,
                                                const HubLimits& limits, SlotsByPort&) {
  // The paths are fixed system locations, and the passthrough environment is captured once, here.
  return std::make_shared<InkscapeModule>(InkscapeSettings{
      std::string(INKSCAPE_PYTHON), std::string(INKSCAPE_EXTENSIONS_DIR), std::string(INKSCAPE_PROGRAM),
      capture_passthrough_env(), std::make_shared<const FileWriter>(), limits, INKSCAPE_ADDRESS_SPACE_BYTES});
}
