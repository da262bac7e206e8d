#include "server/tool_params.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace {

using nlohmann::json;

constexpr std::string_view SCHEMA_DRAFT = "https://json-schema.org/draft/2020-12/schema";

struct FieldSpec {
  std::string_view name;
  std::string_view description;
};

struct RecordSpec {
  std::string_view title;
  std::string_view description;
  std::span<const FieldSpec> fields;  // in declaration order
};

constexpr std::array<FieldSpec, 1> GET_STATE_FIELDS{{
    {"target_app", "The exact name of an enabled application, or \"hub\"."},
}};

constexpr std::array<FieldSpec, 2> EXECUTE_SCRIPT_FIELDS{{
    {"target_app", "The exact name of an enabled application, for example \"gimp\"."},
    {"script_content", "The complete Python script to run."},
}};

constexpr RecordSpec GET_STATE_RECORD{"GetStateParams", "The parameters of `get_state`. Nothing else is accepted.",
                                      GET_STATE_FIELDS};

constexpr RecordSpec EXECUTE_SCRIPT_RECORD{
    "ExecuteScriptParams", "The parameters of `execute_script`. Nothing else is accepted.", EXECUTE_SCRIPT_FIELDS};

// The expected names as a decoder lists them: "`a`", "`a` or `b`", or
// "one of `a`, `b`, `c`".
std::string expected_names(std::span<const FieldSpec> fields) {
  if (fields.size() == 1) return fmt::format("`{}`", fields[0].name);
  if (fields.size() == 2) return fmt::format("`{}` or `{}`", fields[0].name, fields[1].name);
  std::string names = "one of ";
  for (std::size_t i = 0; i < fields.size(); ++i) names += fmt::format("{}`{}`", i ? ", " : "", fields[i].name);
  return names;
}

std::expected<std::vector<std::string>, std::string> decode_record(const RecordSpec& record, json arguments) {
  if (arguments.is_null()) arguments = json::object();
  if (!arguments.is_object()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct {}", unexpected_value_text(arguments), record.title));
  }
  std::vector<std::optional<std::string>> values(record.fields.size());
  // A json object keeps its members in byte order of their keys.
  for (auto& [key, value] : arguments.get_ref<json::object_t&>()) {
    std::size_t index = 0;
    while (index < record.fields.size() && record.fields[index].name != key) ++index;
    if (index == record.fields.size()) {
      return std::unexpected(fmt::format("unknown field `{}`, expected {}", key, expected_names(record.fields)));
    }
    if (!value.is_string()) {
      return std::unexpected(fmt::format("invalid type: {}, expected a string", unexpected_value_text(value)));
    }
    values[index] = std::move(value.get_ref<std::string&>());
  }
  std::vector<std::string> decoded;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!values[i]) return std::unexpected(fmt::format("missing field `{}`", record.fields[i].name));
    decoded.push_back(std::move(*values[i]));
  }
  return decoded;
}

json record_schema(const RecordSpec& record) {
  json properties = json::object();
  json required = json::array();
  for (const FieldSpec& field : record.fields) {
    properties[std::string(field.name)] = {{"description", field.description}, {"type", "string"}};
    required.push_back(field.name);
  }
  return {{"$schema", SCHEMA_DRAFT},  {"additionalProperties", false}, {"description", record.description},
          {"properties", properties}, {"required", required},          {"title", record.title},
          {"type", "object"}};
}

// The shortest digits of a finite double and the position of its decimal
// point relative to them, taken from fmt's shortest round-trip form.
std::pair<std::string, int> shortest_digits(double value) {
  const std::string text = fmt::format("{}", std::fabs(value));
  const std::size_t exponent_at = text.find('e');
  const std::string mantissa = text.substr(0, exponent_at);
  const int exponent = exponent_at == std::string::npos ? 0 : std::stoi(text.substr(exponent_at + 1));
  const std::size_t dot = mantissa.find('.');
  std::string digits = mantissa;
  int point = static_cast<int>(dot == std::string::npos ? mantissa.size() : dot) + exponent;
  if (dot != std::string::npos) digits.erase(dot, 1);
  std::size_t leading = 0;
  while (leading + 1 < digits.size() && digits[leading] == '0') ++leading;
  digits.erase(0, leading);
  point -= static_cast<int>(leading);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (digits == "0") point = 1;
  return {digits, point};
}

// A floating-point number the way the decoder's messages write it: plain
// decimals with at least one fractional digit between 1e-5 and 1e16, and
// exponent notation ("1e16", "1.5e-7") outside.
std::string float_text(double value) {
  auto [digits, point] = shortest_digits(value);
  const int length = static_cast<int>(digits.size());
  std::string text = std::signbit(value) ? "-" : "";
  if (point >= length && point <= 16) {
    text += digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
  } else if (point > 0 && point <= 16) {
    text += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    text += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else {
    text += digits.substr(0, 1);
    if (length > 1) text += "." + digits.substr(1);
    text += "e" + std::to_string(point - 1);
  }
  return text;
}

// A string quoted and escaped as the decoder's messages show it.
std::string quoted_text(const std::string& value) {
  std::string text = "\"";
  for (unsigned char c : value) {
    switch (c) {
      case '"': text += "\\\""; break;
      case '\\': text += "\\\\"; break;
      case '\n': text += "\\n"; break;
      case '\r': text += "\\r"; break;
      case '\t': text += "\\t"; break;
      case '\0': text += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          text += fmt::format("\\u{{{:x}}}", c);
        else
          text += static_cast<char>(c);
    }
  }
  return text + "\"";
}

}  // namespace

std::string unexpected_value_text(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case json::value_t::string: return "string " + quoted_text(value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: break;
  }
  return "value";
}

std::expected<GetStateParams, std::string> decode_get_state_params(json arguments) {
  auto values = decode_record(GET_STATE_RECORD, std::move(arguments));
  if (!values) return std::unexpected(values.error());
  return GetStateParams{std::move((*values)[0])};
}

std::expected<ExecuteScriptParams, std::string> decode_execute_script_params(json arguments) {
  auto values = decode_record(EXECUTE_SCRIPT_RECORD, std::move(arguments));
  if (!values) return std::unexpected(values.error());
  return ExecuteScriptParams{std::move((*values)[0]), std::move((*values)[1])};
}

json get_state_params_schema() { return record_schema(GET_STATE_RECORD); }
json execute_script_params_schema() { return record_schema(EXECUTE_SCRIPT_RECORD); }
