#pragma once
// The errors of the two commands of quillmote-mcp, with their display texts.
#include <string>
#include <variant>

#include "config/config_error.h"
#include "config/hub_error.h"
#include "base/system_error.h"

struct RunError {
  struct Config { ConfigError error; };
  struct Hub { HubError error; };
  struct Audit { std::string text; };
  struct Runtime { SystemError error; };
  struct Session { std::string text; };

  using Variant = std::variant<Config, Hub, Audit, Runtime, Session>;

  template <typename Alternative>
    requires std::is_constructible_v<Variant, Alternative>
  RunError(Alternative alternative) : value(std::move(alternative)) {}

  std::string text() const;

  Variant value;
};

struct InitError {
  struct Hub { HubError error; };
  struct Report { SystemError error; };

  using Variant = std::variant<Hub, Report>;

  template <typename Alternative>
    requires std::is_constructible_v<Variant, Alternative>
  InitError(Alternative alternative) : value(std::move(alternative)) {}

  std::string text() const;

  Variant value;
};
