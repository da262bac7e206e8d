#pragma once
// Reading the members of bridge answers and filling in requests.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

inline constexpr std::string_view BRIDGE_ERROR_TYPE = "BridgeError";
inline constexpr std::string_view BRIDGE_ERROR_WITHOUT_DETAILS = "the bridge reported a failure without details";

// Sets the member `family` when `request` is an object.
void add_family(nlohmann::json& request, std::string_view family);

// The member as text when it is a string, else the empty text.
std::string answer_string_field(const nlohmann::json& object, std::string_view key);

// The error object of a failed `execute`, from its `error` member (null when
// the answer has none): exactly `type`, `message` and `traceback`, as texts.
nlohmann::json answer_error_info(const nlohmann::json& member);

// One text per element: a string as it is, anything else as its compact JSON text.
std::vector<std::string> warning_texts(const nlohmann::json& array);

// The member of an object, or null when it is absent.
nlohmann::json answer_member(const nlohmann::json& object, std::string_view key);
