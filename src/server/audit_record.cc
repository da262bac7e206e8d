/*
 * Turns an AuditRecord into JSON: each optional field becomes its value or null, and the guard
 * verdict goes through a visitor that picks one JSON shape per alternative. audit_record_object
 * fills the nine record keys; script_text and truncated are not among them.
 */
#include "server/audit_record.h"

namespace {

template <typename T>
nlohmann::json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

struct GuardVerdictJson {
  nlohmann::json operator()(const GuardVerdict::Clean&) const { return nlohmann::json::array(); }
  // One code per entry, in the order of refused.categories, repeats included.
  nlohmann::json operator()(const GuardVerdict::Refused& refused) const {
    nlohmann::json codes = nlohmann::json::array();
    for (GuardCategory category : refused.categories) codes.push_back(guard_category_code(category));
    return codes;
  }
  nlohmann::json operator()(const GuardVerdict::Bypassed&) const { return "bypassed"; }
};

}  // namespace

nlohmann::json guard_verdict_json(const GuardVerdict& verdict) { return std::visit(GuardVerdictJson{}, verdict.value); }

// ts stays null when the record has none; no clock is read here.
nlohmann::json audit_record_object(const AuditRecord& record) {
  nlohmann::json object = nlohmann::json::object();
  object["ts"] = optional_json(record.ts);
  object["tool"] = optional_json(record.tool);
  object["target_app"] = optional_json(record.target_app);
  object["status"] = optional_json(record.status);
  object["duration_ms"] = optional_json(record.duration_ms);
  object["script_bytes"] = optional_json(record.script_bytes);
  object["script_sha256"] = optional_json(record.script_sha256);
  object["guard"] = record.guard ? guard_verdict_json(*record.guard) : nlohmann::json(nullptr);
  object["output_bytes"] = optional_json(record.output_bytes);
  return object;
}
