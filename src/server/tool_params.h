#pragma once
// The parameter records of the two tools: how a call's arguments decode into
// them, and the input schema each one publishes.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

struct GetStateParams {
  std::string target_app;
  bool operator==(const GetStateParams&) const = default;
};

struct ExecuteScriptParams {
  std::string target_app;
  std::string script_content;
  bool operator==(const ExecuteScriptParams&) const = default;
};

// Absent (null) arguments count as an empty object. The members are visited
// in ascending byte order of their keys and the first failure is returned:
// "invalid type: {}, expected a string", "unknown field `{}`, expected {}",
// then "missing field `{}`".
std::expected<GetStateParams, std::string> decode_get_state_params(nlohmann::json arguments);
std::expected<ExecuteScriptParams, std::string> decode_execute_script_params(nlohmann::json arguments);

// JSON Schema (draft 2020-12) of each record, members in byte order.
nlohmann::json get_state_params_schema();
nlohmann::json execute_script_params_schema();

// What a decoder names a value it did not expect: "integer `5`", "map", ...
std::string unexpected_value_text(const nlohmann::json& value);
