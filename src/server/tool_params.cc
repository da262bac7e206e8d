/*
 * Decodes the JSON arguments of the two tools into their parameter records, and builds each
 * record's published JSON Schema from the same field tables. Because both come from one table, the
 * schema's properties and required list match what the decoder accepts. Each public decoder runs
 * decode_record over its RecordSpec, which yields the string values in the table's field order,
 * and then moves them into the record by position. Error texts name an unexpected value through
 * unexpected_value_text.
 */
#include "server/tool_params.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/display_text.h"

namespace {

using nlohmann::json;

// Written as the $schema member of every schema that record_schema builds.
constexpr std::string_view SCHEMA_DRAFT = "https://json-schema.org/draft/2020-12/schema";

// One accepted argument: its key, and the description the schema shows for it. The value of every
// field is a string.
struct FieldSpec {
  std::string_view name;
  std::string_view description;
};

// A tool's parameter record. decode_record returns its values in the order of `fields`, and the
// public decoders rely on that order when they index the result.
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

// Fails on the first problem it meets: a non-object, then, per member in key order, an unknown key
// or a non-string value, then the first missing field in declaration order. Example: {"zz": 1} for
// GetStateParams fails on the unknown field `zz` before the value's type is checked, and {} fails
// with missing field `target_app`.
std::expected<std::vector<std::string>, std::string> decode_record(const RecordSpec& record, json arguments) {
  if (arguments.is_null()) arguments = json::object();
  if (!arguments.is_object()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct {}", unexpected_value_text(arguments), record.title));
  }
  // Holds one slot per declared field, filled by position, so a slot left empty marks a missing
  // field.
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
    // arguments is this function's own copy, so the string is moved out rather than copied.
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
  // additionalProperties false matches the unknown-field error of decode_record. required lists
  // every field because the decoder rejects any that is absent.
  return {{"$schema", SCHEMA_DRAFT},  {"additionalProperties", false}, {"description", record.description},
          {"properties", properties}, {"required", required},          {"title", record.title},
          {"type", "object"}};
}

}  // namespace

std::string unexpected_value_text(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    // Both integer kinds read alike: 5 stored as unsigned and -5 stored as signed give "integer
    // `5`" and "integer `-5`".
    case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case json::value_t::string: return "string " + quoted_text(value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: break;
  }
  // A discarded value, and any type the switch does not list, is named plainly as "value".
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
  // The indexes follow EXECUTE_SCRIPT_FIELDS: 0 is target_app and 1 is script_content. Reordering
  // that table would swap them.
  return ExecuteScriptParams{std::move((*values)[0]), std::move((*values)[1])};
}

json get_state_params_schema() { return record_schema(GET_STATE_RECORD); }
json execute_script_params_schema() { return record_schema(EXECUTE_SCRIPT_RECORD); }
