/*
 * Errors from resolving base directories and loading config.toml, as a closed set of cases.
 * Environment and validation problems carry finished text, file problems carry a HubError, and
 * syntax problems carry a kind with an optional position.
 */
#pragma once
// The error of base-directory resolution and of loading config.toml.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/closed_type.h"
#include "config/hub_error.h"

enum class ConfigErrorKind { UnknownKey, WrongType, InvalidValue, Malformed };

// Both counts start at 1.
struct TextPosition {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
  bool operator==(const TextPosition&) const = default;
};

struct ConfigErrorCases {
  struct Environment {
    std::string text;
  };
  struct File {
    HubError error;
  };
  struct NotUtf8 {};
  struct Syntax {
    ConfigErrorKind kind;
    std::optional<TextPosition> position;
  };
  struct Invalid {
    std::string text;
  };

  using Variant = std::variant<Environment, File, NotUtf8, Syntax, Invalid>;
};

struct ConfigError : ClosedType<ConfigErrorCases> {
  using ClosedType::ClosedType;

  std::string text() const;
};

std::string_view config_error_kind_text(ConfigErrorKind kind);
