#pragma once
// Inkscape without a bridge: scripts run in the system's Python interpreter,
// under resource limits, against a working document "current.svg" in the
// application's work directory; the state is read by a second Python program,
// the version and screenshots come from the inkscape command line.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/child_command.h"
#include "config/config.h"
#include "config/private_files.h"
#include "modules/app_factory.h"
#include "modules/app_module.h"
#include "modules/inkscape/child_setup.h"
#include "modules/inkscape/shared_run.h"

inline constexpr std::string_view INKSCAPE_PYTHON = "/usr/bin/python3";
inline constexpr std::string_view INKSCAPE_EXTENSIONS_DIR = "/usr/share/inkscape/extensions";
inline constexpr std::string_view INKSCAPE_PROGRAM = "/usr/bin/inkscape";
inline constexpr std::uint64_t INKSCAPE_ADDRESS_SPACE_BYTES = 2147483648;

inline constexpr std::string_view WORKING_DOCUMENT_NAME = "current.svg";
inline constexpr std::string_view SCRIPT_FILE_NAME = "script.py";
inline constexpr std::string_view NO_DOCUMENT_WARNING =
    "no document yet: the working document is created by the first script";

inline constexpr std::uint32_t VERSION_TIMEOUT_S = 5;
inline constexpr std::uint32_t SCREENSHOT_TIMEOUT_S = 30;

struct InkscapeSettings {
  std::string python;
  std::string extensions_dir;  // every child's PYTHONPATH
  std::string inkscape;
  EnvPairs env_passthrough;  // captured when the registry was built
  std::shared_ptr<const FileWriter> writer;
  HubLimits limits;  // max_output_bytes caps each stream, default_timeout_s bounds the state read
  std::uint64_t address_space_bytes = INKSCAPE_ADDRESS_SPACE_BYTES;
};

class InkscapeModule final : public AppModule {
 public:
  explicit InkscapeModule(InkscapeSettings settings) : settings_(std::move(settings)) {}

  // Takes no lock: may run while a script runs.
  ModuleStatus probe() override;
  // One script or state read at a time: a second call fails at once as busy.
  std::expected<ExecOutcome, ModuleError> run_script(std::string_view script, std::uint32_t timeout_s,
                                                     const std::string& work_dir) override;
  std::expected<StateOutcome, ModuleError> fetch_state(const std::string& capture_path,
                                                       const std::string& work_dir) override;
  // Called by the stop once every child has been killed: removes the script
  // file of a run still in progress, whose worker may not get to it.
  void disconnect() override;

  // The work directory, opened for the files of one call: whatever later
  // takes its place at the same path, they are made and removed in this one.
  // The error reads "the working document cannot be used: {}".
  static std::expected<std::shared_ptr<const PrivateDir>, std::string> open_work_dir(const std::string& work_dir);
  // The path of "current.svg", created from the template when absent and
  // otherwise kept as it is.
  std::expected<std::string, std::string> ensure_working_document(const PrivateDir& work_dir) const;
  // Callers that come while a version probe runs share its outcome; one that
  // comes later starts a new probe.
  std::optional<std::string> probe_inkscape_version() const;

  const InkscapeSettings& settings() const { return settings_; }

 private:
  std::expected<ExecOutcome, ModuleError> run_script_locked(std::string_view script, std::uint32_t timeout_s,
                                                            const std::string& work_dir);
  std::expected<StateOutcome, ModuleError> fetch_state_locked(const std::string& capture_path,
                                                              const std::string& work_dir);
  // The directory of the script file is noted before the file is written,
  // so that `disconnect` finds it however far the run has come; the run
  // itself always removes it.
  void set_script_dir(std::shared_ptr<const PrivateDir> dir);
  void remove_script_file();
  std::optional<std::string> run_version_probe() const;
  CommandSpec python_command(std::string_view program, const std::string& file, std::uint32_t timeout_s,
                             const std::string& work_dir, const std::string& document) const;

  const InkscapeSettings settings_;
  std::mutex busy_;
  // The directory of the script file of the run in progress, for `disconnect`.
  std::mutex script_file_mutex_;
  std::shared_ptr<const PrivateDir> script_dir_;
  // Concurrent listings of the hub would otherwise start one inkscape each.
  mutable SharedRun<std::optional<std::string>> version_probe_;
};

// Reads only the limits; the name, the application's configuration and the
// token are not needed without a bridge.
std::shared_ptr<AppModule> make_inkscape_module(std::string_view name, const AppConfig& app, const std::string& token,
                                                const HubLimits& limits, SlotsByPort& slots_by_port);
