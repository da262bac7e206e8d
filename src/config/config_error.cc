/*
 * Turns a ConfigError into the one line the user sees by visiting whichever case it holds.
 */
#include "config/config_error.h"

#include <fmt/format.h>

// The return after the switch covers a value outside the four enumerators and gives the Malformed
// text.
std::string_view config_error_kind_text(ConfigErrorKind kind) {
  switch (kind) {
    case ConfigErrorKind::UnknownKey: return "has an unknown key or section";
    case ConfigErrorKind::WrongType: return "has a value of the wrong type";
    case ConfigErrorKind::InvalidValue: return "has an invalid value";
    case ConfigErrorKind::Malformed: return "is not valid TOML or does not match the schema";
  }
  return "is not valid TOML or does not match the schema";
}

namespace {

struct ConfigErrorText {
  std::string operator()(const ConfigError::Environment& e) const { return e.text; }
  // File errors keep the HubError's own text behind a fixed prefix.
  std::string operator()(const ConfigError::File& e) const { return "configuration file refused: " + e.error.text(); }
  std::string operator()(const ConfigError::NotUtf8&) const { return "the configuration file is not valid UTF-8"; }
  std::string operator()(const ConfigError::Syntax& e) const {
    if (!e.position) return fmt::format("the configuration file {}", config_error_kind_text(e.kind));
    return fmt::format("the configuration file {} (line {}, column {})", config_error_kind_text(e.kind),
                       e.position->line, e.position->column);
  }
  std::string operator()(const ConfigError::Invalid& e) const { return e.text; }
};

}  // namespace

std::string ConfigError::text() const { return std::visit(ConfigErrorText{}, value); }
