#pragma once
// Why a child process run by `run_command` gave no output.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/system_error.h"
#include "modules/app_module.h"

struct RunCommandError {
  struct Spawn { SystemError error; };
  struct Wait { SystemError error; };
  struct TimedOut {};

  using Variant = std::variant<Spawn, Wait, TimedOut>;

  template <typename Alternative>
    requires std::is_constructible_v<Variant, Alternative>
  RunCommandError(Alternative alternative) : value(std::move(alternative)) {}

  template <typename Alternative>
  bool is() const {
    return std::holds_alternative<Alternative>(value);
  }

  std::string text() const;

  Variant value;
};

// How a module reports a failed run: a time-out as its own kind, the rest as
// an unavailable application with the error's text.
ModuleError module_error_from_run(const RunCommandError& error);
