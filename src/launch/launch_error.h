#pragma once
// The one error of quillmote-launch: every refusal and failure of its flows,
// each with its display text and the exit status the program gives for it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/closed_type.h"
#include "base/system_error.h"
#include "config/config_error.h"
#include "config/hub_error.h"

// One enabled LibreOffice target and its value for one port key.
struct TargetPort {
  std::string name;
  std::optional<std::uint16_t> port;
  bool operator==(const TargetPort&) const = default;
};

struct LaunchError;

struct LaunchErrorCases {
  struct NoTargetEnabled {};
  struct TargetsDisagree {
    std::string field;
    std::vector<TargetPort> items;
  };
  struct SamePort {
    std::uint16_t port;
  };
  struct BridgeFileRefused {
    HubError error;
  };
  struct LibreOfficeRunning {
    std::uint16_t uno_port;
    std::vector<std::uint32_t> pids;
  };
  struct BridgeStillRunning {
    std::uint32_t pid;
  };
  struct Config {
    ConfigError error;
  };
  struct Files {
    HubError error;
  };
  struct RecordMalformed {
    std::string path;
  };
  struct ListProcesses {
    SystemError error;
  };
  struct Start {
    std::string program;
    SystemError error;
  };
  // The cause is in practice the failed start of the interpreter.
  struct BridgeStartFailed {
    std::uint32_t soffice_pid;
    std::shared_ptr<const LaunchError> cause;
  };
  struct Signal {
    std::uint32_t pid;
    SystemError error;
  };
  struct Report {
    SystemError error;
  };

  using Variant = std::variant<NoTargetEnabled, TargetsDisagree, SamePort, BridgeFileRefused, LibreOfficeRunning,
                               BridgeStillRunning, Config, Files, RecordMalformed, ListProcesses, Start,
                               BridgeStartFailed, Signal, Report>;
};

struct LaunchError : ClosedType<LaunchErrorCases> {
  using ClosedType::ClosedType;

  std::string text() const;

  // 2 for the refusals that ask the user to change the configuration, the
  // arguments or the running processes; 1 for everything else.
  int exit_status() const;
};

// The loopback address both children listen on, as the texts show it.
inline constexpr std::string_view LOOPBACK_HOST = "127.0.0.1";
