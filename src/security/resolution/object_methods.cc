/*
 * Reports reads of refused methods from objects of a given kind. One walk hands each attribute
 * read whose name some rule lists to judge. judge then checks each listing rule's kind through
 * made_by and records an "owner.method" finding for each match. For Name objects, the answers are
 * memoised per kind and per name text.
 */
#include "security/resolution/object_methods.h"

#include <algorithm>
#include <unordered_map>

#include "security/resolution/attribute_reads.h"
#include "security/resolution/name_resolution.h"
#include "security/tables/name_classification.h"

void check_refused_methods(AnalysisState& state, std::span<const python::FlatNode> nodes,
                           std::span<const RefusedMethods> rules) {
  // What a name read many times is, found once per kind: a walk that starts
  // at the name is complete, whatever cycles it met below.
  std::unordered_map<const ObjectKind*, std::unordered_map<std::string_view, bool>> names;
  const auto is_kind = [&](const python::Node& object, const ObjectKind& kind) {
    const auto* name = python::node_cast<python::Name>(&object);
    if (name == nullptr) return made_by(state, object, kind);
    auto& known = names[&kind];
    if (const auto found = known.find(name->id); found != known.end()) return found->second;
    const bool made = made_by(state, object, kind);
    // A walk cut short by overflow is not cached, so a later read of the same name walks again.
    if (!state.overflow) known.emplace(name->id, made);
    return made;
  };
  const auto refuses = [](const RefusedMethods& rule, std::string_view method) {
    return std::find(rule.methods.begin(), rule.methods.end(), method) != rule.methods.end();
  };
  const auto wanted = [&](std::string_view method) {
    return std::any_of(rules.begin(), rules.end(), [&](const RefusedMethods& rule) { return refuses(rule, method); });
  };
  const auto judge = [&](const python::Node& object, std::string_view method, std::uint64_t line) {
    for (const RefusedMethods& rule : rules) {
      // The cheap list check runs first, so made_by walks only for rules that list the method. A
      // read matched by two rules gives two findings.
      if (!refuses(rule, method) || !is_kind(object, *rule.kind)) continue;
      record_finding(state, rule.category, std::string(rule.owner) + "." + std::string(method), line);
    }
  };
  for_each_attribute_read(state, nodes, wanted, judge);
}

std::string method_name(AnalysisState& state, const python::Call& call) {
  const auto method = read_attribute(state, effective_callee(state, *call.func));
  return method ? method->attr : std::string();
}
