/*
 * Reads fields of a bridge's JSON answer without throwing. Every accessor tolerates a non-object
 * value or a missing member and falls back to an empty string, null or an empty list. add_family
 * tags only requests that are objects.
 */
#include "modules/bridge_answer.h"

namespace {

const nlohmann::json* find_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

void add_family(nlohmann::json& request, std::string_view family) {
  if (request.is_object()) request["family"] = family;
}

std::string answer_string_field(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = find_member(object, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

nlohmann::json answer_error_info(const nlohmann::json& member) {
  // A non-object error member gets the fixed bridge error type and message with an empty
  // traceback; inside an object, each missing or non-string field becomes an empty string.
  if (!member.is_object()) {
    return {{"type", BRIDGE_ERROR_TYPE}, {"message", BRIDGE_ERROR_WITHOUT_DETAILS}, {"traceback", ""}};
  }
  return {{"type", answer_string_field(member, "type")},
          {"message", answer_string_field(member, "message")},
          {"traceback", answer_string_field(member, "traceback")}};
}

std::vector<std::string> warning_texts(const nlohmann::json& array) {
  std::vector<std::string> texts;
  if (!array.is_array()) return texts;
  texts.reserve(array.size());
  for (const nlohmann::json& element : array) {
    // Received text is valid UTF-8 already; replacing keeps dump from throwing regardless.
    texts.push_back(element.is_string() ? element.get<std::string>()
                                        : element.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  return texts;
}

nlohmann::json answer_member(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = find_member(object, key);
  // Returns a copy that is null when the key is absent, so a present null and a missing key look
  // the same.
  return value != nullptr ? *value : nlohmann::json();
}
