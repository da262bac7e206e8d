#pragma once
// Why a child process run by `run_command` gave no output.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/closed_type.h"
#include "base/system_error.h"
#include "modules/app_module.h"

struct RunCommandErrorCases {
  struct Spawn {
    SystemError error;
  };
  struct Wait {
    SystemError error;
  };
  struct TimedOut {};

  using Variant = std::variant<Spawn, Wait, TimedOut>;
};

struct RunCommandError : ClosedType<RunCommandErrorCases> {
  using ClosedType::ClosedType;

  std::string text() const;
};

// How a module reports a failed run: a time-out as its own kind, the rest as
// an unavailable application with the error's text.
ModuleError module_error_from_run(const RunCommandError& error);
