#pragma once
// The one interface through which the Hub reaches an application, and the
// records that cross it. Modules are shared between worker threads and do
// their own locking.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/closed_type.h"

struct ModuleStatus {
  std::optional<std::string> app_version;
  std::optional<std::string> bridge_version;
  bool connected = false;
};

// The script ran, whether or not it failed inside the application.
struct ExecOutcome {
  std::string stdout_text;
  std::string stderr_text;
  nlohmann::json result;  // null when the script returned nothing
  nlohmann::json error;   // null, or {"type", "message", "traceback"}
  bool ok = false;
  bool truncated = false;  // the module itself had to cut an output stream
};

struct StateOutcome {
  std::vector<std::string> warnings;
  std::optional<std::string> screenshot;  // as the module reports it; verified later
  std::optional<std::string> app_version;
  std::optional<std::string> bridge_version;
  nlohmann::json state;
};

struct ModuleErrorCases {
  struct Busy {};
  struct Timeout {};
  struct Unavailable {
    std::string message;
  };

  using Variant = std::variant<Busy, Timeout, Unavailable>;
};

struct ModuleError : ClosedType<ModuleErrorCases> {
  using ClosedType::ClosedType;

  // The reason both tools give: fixed texts for Busy and Timeout, the message
  // unchanged (possibly empty) for Unavailable.
  std::string text() const;
  // The call's status word: "busy", "timeout" or "unavailable".
  std::string_view status_word() const;
};

inline constexpr std::string_view MODULE_BUSY_TEXT = "the application is still running a previous request";
inline constexpr std::string_view MODULE_TIMEOUT_TEXT = "the application did not answer in time";

class AppModule {
 public:
  virtual ~AppModule() = default;

  // Whether the application can be reached now; never fails.
  virtual ModuleStatus probe() = 0;
  virtual std::expected<ExecOutcome, ModuleError> run_script(std::string_view script, std::uint32_t timeout_s,
                                                             const std::string& work_dir) = 0;
  // `capture_path` is the absolute path where a screenshot is to be written.
  virtual std::expected<StateOutcome, ModuleError> fetch_state(const std::string& capture_path,
                                                               const std::string& work_dir) = 0;
  virtual void disconnect() = 0;
};
