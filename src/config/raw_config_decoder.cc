/*
 * Turns a parsed TOML table into RawConfig by walking each known table with one decoder per key,
 * each writing straight into the struct being built. A problem never stops the walk: every wrong
 * type and unknown key goes to a single FirstProblem, which keeps only the one with the earliest
 * position in the text. After the whole walk, any kept problem fails the decode and the partly
 * filled config is dropped. A field whose value had the wrong type keeps its default meanwhile.
 */
#include "config/raw_config_decoder.h"

#include <functional>
#include <initializer_list>

namespace {

// A region without a recorded beginning yields no position at all rather than a made-up one.
std::optional<TextPosition> position_of(const toml::source_region& source) {
  if (!source.begin) return std::nullopt;
  return TextPosition{source.begin.line, source.begin.column};
}

// Orders by line, then by column: (3,5) comes before (3,9), which comes before (4,1). A known
// position comes before an unknown one, and two unknown positions are never ordered either way.
bool comes_before(const std::optional<TextPosition>& a, const std::optional<TextPosition>& b) {
  if (!b) return a.has_value();
  if (!a) return false;
  return a->line != b->line ? a->line < b->line : a->column < b->column;
}

// Keeps the problem that comes first in the document.
class FirstProblem {
 public:
  void report(ConfigErrorKind kind, const toml::source_region& source) {
    ConfigError::Syntax candidate{kind, position_of(source)};
    // Only a strictly earlier problem replaces the kept one, so of two problems at the same place
    // the one reported first stays.
    if (!first_ || comes_before(candidate.position, first_->position)) first_ = candidate;
  }
  const std::optional<ConfigError::Syntax>& first() const { return first_; }

 private:
  std::optional<ConfigError::Syntax> first_;
};

// On a wrong type `out` is left as it was and only the problem is recorded.
void decode_integer(const toml::node& node, std::optional<std::int64_t>& out, FirstProblem& problems) {
  if (const auto* value = node.as_integer()) {
    out = value->get();
  } else {
    problems.report(ConfigErrorKind::WrongType, node.source());
  }
}

void decode_bool(const toml::node& node, bool& out, FirstProblem& problems) {
  if (const auto* value = node.as_boolean()) {
    out = value->get();
  } else {
    problems.report(ConfigErrorKind::WrongType, node.source());
  }
}

void decode_string(const toml::node& node, std::optional<std::string>& out, FirstProblem& problems) {
  if (const auto* value = node.as_string()) {
    out = value->get();
  } else {
    problems.report(ConfigErrorKind::WrongType, node.source());
  }
}

// A bad element is reported and skipped, yet the list is still set from the good ones; the decode
// fails anyway because a problem was recorded.
void decode_string_list(const toml::node& node, std::optional<std::vector<std::string>>& out, FirstProblem& problems) {
  const auto* array = node.as_array();
  if (array == nullptr) {
    problems.report(ConfigErrorKind::WrongType, node.source());
    return;
  }
  std::vector<std::string> items;
  for (const auto& element : *array) {
    if (const auto* text = element.as_string()) {
      items.push_back(text->get());
    } else {
      problems.report(ConfigErrorKind::WrongType, element.source());
    }
  }
  out = std::move(items);
}

using FieldDecoder = std::function<void(const toml::node&)>;
struct Field {
  std::string_view key;
  FieldDecoder decode;
};

// Walks one table: known keys go to their decoder, others are unknown.
void decode_table(const toml::node& node, std::initializer_list<Field> fields, FirstProblem& problems) {
  const auto* table = node.as_table();
  if (table == nullptr) {
    problems.report(ConfigErrorKind::WrongType, node.source());
    return;
  }
  // Every key of the table is checked, so an unknown key is reported even when an earlier key
  // already had a problem.
  for (const auto& [key, value] : *table) {
    const Field* field = nullptr;
    for (const auto& candidate : fields) {
      if (candidate.key == key.str()) field = &candidate;
    }
    if (field == nullptr) {
      problems.report(ConfigErrorKind::UnknownKey, key.source());
    } else {
      field->decode(value);
    }
  }
}

RawHub decode_hub(const toml::node& node, FirstProblem& problems) {
  RawHub hub;
  // The returned decoders hold references into `hub`; they are valid only because decode_table
  // runs them all before this function returns.
  auto integer = [&](std::optional<std::int64_t>& out) {
    return [&problems, &out](const toml::node& value) { decode_integer(value, out, problems); };
  };
  decode_table(node,
               {{"max_script_bytes", integer(hub.max_script_bytes)},
                {"max_output_bytes", integer(hub.max_output_bytes)},
                {"max_line_bytes", integer(hub.max_line_bytes)},
                {"default_timeout_s", integer(hub.default_timeout_s)},
                {"max_timeout_s", integer(hub.max_timeout_s)}},
               problems);
  return hub;
}

RawSecurity decode_security(const toml::node& node, FirstProblem& problems) {
  RawSecurity security;
  decode_table(node,
               {{"allow_dangerous_scripts",
                 [&](const toml::node& value) { decode_bool(value, security.allow_dangerous_scripts, problems); }},
                {"audit_script_text",
                 [&](const toml::node& value) { decode_bool(value, security.audit_script_text, problems); }},
                {"extra_write_roots",
                 [&](const toml::node& value) { decode_string_list(value, security.extra_write_roots, problems); }}},
               problems);
  return security;
}

RawApp decode_app(const toml::node& node, FirstProblem& problems) {
  RawApp app;
  auto integer = [&](std::optional<std::int64_t>& out) {
    return [&problems, &out](const toml::node& value) { decode_integer(value, out, problems); };
  };
  decode_table(node,
               {{"enabled", [&](const toml::node& value) { decode_bool(value, app.enabled, problems); }},
                {"mode", [&](const toml::node& value) { decode_string(value, app.mode, problems); }},
                {"port", integer(app.port)},
                {"uno_port", integer(app.uno_port)},
                {"bridge_port", integer(app.bridge_port)}},
               problems);
  return app;
}

std::map<std::string, RawApp> decode_apps(const toml::node& node, FirstProblem& problems) {
  std::map<std::string, RawApp> apps;
  const auto* table = node.as_table();
  if (table == nullptr) {
    problems.report(ConfigErrorKind::WrongType, node.source());
    return apps;
  }
  // Each application table is decoded in full, its problems joining the shared FirstProblem.
  for (const auto& [name, value] : *table) apps.emplace(std::string(name.str()), decode_app(value, problems));
  return apps;
}

}  // namespace

// Reports arrive in the order the tables are walked, which need not be their order in the text,
// hence the position comparison in FirstProblem.
std::expected<RawConfig, ConfigError::Syntax> decode_raw_config(const toml::table& document) {
  RawConfig config;
  FirstProblem problems;
  for (const auto& [key, value] : document) {
    if (key.str() == "hub") {
      config.hub = decode_hub(value, problems);
    } else if (key.str() == "security") {
      config.security = decode_security(value, problems);
    } else if (key.str() == "apps") {
      config.apps = decode_apps(value, problems);
    } else {
      problems.report(ConfigErrorKind::UnknownKey, key.source());
    }
  }
  // Any recorded problem discards the whole config, however much of it decoded cleanly.
  if (problems.first()) return std::unexpected(*problems.first());
  return config;
}
