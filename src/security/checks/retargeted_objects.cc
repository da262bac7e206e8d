#include "security/checks/retargeted_objects.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "security/checks/write_methods.h"
#include "security/resolution/attribute_reads.h"
#include "security/resolution/name_resolution.h"
#include "security/resolution/object_origin.h"
#include "security/tables/name_classification.h"
#include "security/tables/string_literal.h"
#include "security/tables/write_call_table.h"

namespace {

constexpr std::string_view CLASS_ATTRIBUTE = "__class__";
constexpr std::string_view HANDLER_REOPEN = "_open";
constexpr std::string_view SETTERS[] = {"setattr", "delattr"};
constexpr std::string_view SETTER_METHODS[] = {"__setattr__", "__delattr__"};

// Whether some name the callee may denote is a write call of the table whose
// name begins with `family` (every one for an empty family).
bool made_by_table_call(AnalysisState& state, const python::Call& call, std::string_view family) {
  const CandidateList callees = all_callee_names(state, *call.func);
  return std::any_of(callees.begin(), callees.end(), [family](const std::string& callee) {
    const std::string name = canonical_module_name(callee);
    return name.starts_with(family) && find_write_call(name) != nullptr;
  });
}

bool made_by_write_call(AnalysisState& state, const python::Call& call) { return made_by_table_call(state, call, ""); }
bool made_by_tempfile(AnalysisState& state, const python::Call& call) {
  return made_by_table_call(state, call, "tempfile.");
}
bool made_by_logging(AnalysisState& state, const python::Call& call) {
  return made_by_table_call(state, call, "logging.");
}

constexpr ObjectKind WRITTEN_OBJECT{{}, made_by_write_call};
constexpr ObjectKind TEMPORARY_OBJECT{{}, made_by_tempfile};
constexpr ObjectKind FILE_HANDLER{{}, made_by_logging};

// The public attribute that holds the target of an object of a family.
struct TargetAttribute {
  const ObjectKind* kind;
  std::string_view attribute;
};

constexpr TargetAttribute TARGET_ATTRIBUTES[] = {
    {&TEMPORARY_OBJECT, "name"},
    {&FILE_HANDLER, "baseFilename"},
};

bool is_private(std::string_view attribute) { return attribute.starts_with('_'); }

// What a name was found to be, by the kind asked (null: judged at all): the
// names are followed once each, however many stores they take.
using NameMemo = std::map<std::pair<const ObjectKind*, std::string_view>, bool>;

template <typename Recognise>
bool recognised(AnalysisState& state, NameMemo& memo, const ObjectKind* kind, const python::Node& object,
                Recognise recognise) {
  const auto* name = python::node_cast<python::Name>(&object);
  if (name == nullptr) return recognise();
  const std::pair key{kind, name->id};
  if (const auto known = memo.find(key); known != memo.end()) return known->second;
  const bool found = recognise();
  if (!state.overflow) memo.emplace(key, found);
  return found;
}

bool made_as(AnalysisState& state, NameMemo& memo, const python::Node& object, const ObjectKind& kind) {
  return recognised(state, memo, &kind, object, [&] { return made_by(state, object, kind); });
}

// Whether the guard judged where the object writes when it was made.
bool is_judged_object(AnalysisState& state, NameMemo& memo, const python::Node& object) {
  return recognised(state, memo, nullptr, object, [&] {
    return made_by(state, object, WRITTEN_OBJECT) || (!state.overflow && holds_write_methods(state, object));
  });
}

bool holds_target(AnalysisState& state, NameMemo& memo, const python::Node& object, std::string_view attribute) {
  if (is_private(attribute)) return is_judged_object(state, memo, object);
  return std::any_of(std::begin(TARGET_ATTRIBUTES), std::end(TARGET_ATTRIBUTES), [&](const TargetAttribute& target) {
    return target.attribute == attribute && !state.overflow && made_as(state, memo, object, *target.kind);
  });
}

// Whether a store of `attribute` on `object` retargets it: `__class__` of
// anything, an attribute holding the target of a judged object, or anything
// below a private attribute of one.
bool retargets(AnalysisState& state, NameMemo& memo, const python::Node& object, std::string_view attribute) {
  if (attribute == CLASS_ATTRIBUTE || holds_target(state, memo, object, attribute)) return true;
  for (const auto* link = python::node_cast<python::Attribute>(&object); link != nullptr && !state.overflow;
       link = python::node_cast<python::Attribute>(link->value)) {
    if (!take_unit(state)) return false;
    if (is_private(link->attr->id) && is_judged_object(state, memo, *link->value)) return true;
  }
  return false;
}

// How the object shows in a message: its dotted name, parentheses for any
// other expression.
std::string shown(const python::Node& object) {
  std::vector<std::string_view> attributes;
  const python::Node* root = &object;
  while (const auto* link = python::node_cast<python::Attribute>(root)) {
    attributes.push_back(link->attr->id);
    root = link->value;
  }
  const auto* name = python::node_cast<python::Name>(root);
  std::string text = name != nullptr ? std::string(name->id) : std::string("(...)");
  for (auto attribute = attributes.rbegin(); attribute != attributes.rend(); ++attribute) {
    text.push_back('.');
    text.append(*attribute);
  }
  return text;
}

void record_retarget(AnalysisState& state, const python::Node& object, std::string_view attribute, bool deleted,
                     std::uint64_t line) {
  std::string target = shown(object);
  target.push_back('.');
  target.append(attribute);
  if (!charge_text(state, target.size())) return;
  record_finding(state, GuardCategory::AnalysisBypass, deleted ? "del " + target : target + " = ...", line);
}

void check_store(AnalysisState& state, NameMemo& memo, const python::Attribute& attribute) {
  const bool deleted = attribute.ctx == python::ExprContext::Del;
  if (attribute.ctx == python::ExprContext::Store || deleted) {
    if (retargets(state, memo, *attribute.value, attribute.attr->id)) {
      record_retarget(state, *attribute.value, attribute.attr->id, deleted, line_of(state, attribute));
    }
    return;
  }
  if (attribute.attr->id == HANDLER_REOPEN && made_as(state, memo, *attribute.value, FILE_HANDLER)) {
    std::string message = shown(*attribute.value) + "." + std::string(HANDLER_REOPEN);
    if (!charge_text(state, message.size())) return;
    record_finding(state, GuardCategory::AnalysisBypass, std::move(message), line_of(state, attribute));
  }
}

// A setter's store of the attribute `name` names (a literal) on `object`.
void judge_setter_store(AnalysisState& state, NameMemo& memo, const python::Node& object, const python::Node* name,
                        bool deleted, std::uint64_t line) {
  if (name == nullptr || object.kind == python::NodeKind::Starred || name->kind == python::NodeKind::Starred) return;
  const auto attribute = string_literal_value(*name);
  if (attribute && retargets(state, memo, object, *attribute))
    record_retarget(state, object, *attribute, deleted, line);
}

const python::Node* positional(const python::Call& call, std::size_t index) {
  return index < call.args().size() ? call.args()[index] : nullptr;
}

// setattr(obj, 'name', value) and delattr(obj, 'name') store as obj.name
// does, and so do obj.__setattr__('name', value) and, read from a class,
// C.__setattr__(obj, 'name', value).
void check_setter(AnalysisState& state, NameMemo& memo, const python::Call& call) {
  if (call.args().empty()) return;
  const std::uint64_t line = line_of(state, call);
  for (const std::string& setter : callee_names(state, *call.func, SETTERS)) {
    if (std::find(std::begin(SETTERS), std::end(SETTERS), setter) == std::end(SETTERS)) continue;
    judge_setter_store(state, memo, *call.args()[0], positional(call, 1), setter == "delattr", line);
    return;
  }
  const auto method = read_attribute(state, effective_callee(state, *call.func));
  if (!method ||
      std::find(std::begin(SETTER_METHODS), std::end(SETTER_METHODS), method->attr) == std::end(SETTER_METHODS)) {
    return;
  }
  const bool deleted = method->attr == SETTER_METHODS[1];
  judge_setter_store(state, memo, *method->object, positional(call, 0), deleted, line);
  judge_setter_store(state, memo, *call.args()[0], positional(call, 1), deleted, line);
}

}  // namespace

void check_retargeted_objects(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  NameMemo memo;
  for (const python::FlatNode& entry : nodes) {
    if (state.overflow) return;
    if (const auto* attribute = python::node_cast<python::Attribute>(entry.node)) check_store(state, memo, *attribute);
    if (const auto* call = python::node_cast<python::Call>(entry.node)) check_setter(state, memo, *call);
  }
}
