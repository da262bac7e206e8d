#pragma once
// The errors of the two commands of quillmote-mcp, with their display texts.
#include <string>
#include <string_view>
#include <variant>

#include "base/closed_type.h"
#include "base/line_writer.h"
#include "base/system_error.h"
#include "config/config_error.h"
#include "config/hub_error.h"
#include "server/server_error.h"

struct RunErrorCases {
  struct Config {
    ConfigError error;
  };
  struct Hub {
    HubError error;
  };
  struct Audit {
    AuditError error;
  };
  struct Runtime {
    SystemError error;
  };
  struct Session {
    std::string text;
  };

  using Variant = std::variant<Config, Hub, Audit, Runtime, Session>;
};

struct RunError : ClosedType<RunErrorCases> {
  using ClosedType::ClosedType;

  std::string text() const;
};

// Writes "error: {text}" and ignores a failed write: there is nowhere left to
// report it.
void write_error_line(LineWriter& err, std::string_view text);

struct InitErrorCases {
  struct Hub {
    HubError error;
  };
  struct Report {
    SystemError error;
  };

  using Variant = std::variant<Hub, Report>;
};

struct InitError : ClosedType<InitErrorCases> {
  using ClosedType::ClosedType;

  std::string text() const;
};

// Writes "error: {text}" and ignores a failed write: there is nowhere left to
// report it.
void write_error_line(LineWriter& err, std::string_view text);
