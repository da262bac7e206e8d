#pragma once
// Objects a script gets from calls (a Gio.File, an application launcher, a
// UNO service), recognised by the call that made them: directly, through a
// name assigned one, as an item of a list of them, or through a method that
// gives one from another.
#include <cstdint>
#include <span>
#include <string_view>

#include "python/flatten.h"
#include "python/syntax_tree.h"
#include "security/analysis_state.h"
#include "security/guard_category.h"

struct MadeObjectKind {
  // Whether the call makes such an object.
  bool (*is_maker)(AnalysisState& state, const python::Call& call);
  // Methods of such an object that give another one.
  std::span<const std::string_view> keeping_methods;
};

// Whether the expression may be such an object. Every step is paid from the
// budget; recognition deeper than the resolution depth fails closed
// (overflow) rather than answering "not such an object".
bool is_made_object(AnalysisState& state, const python::Node& expr, const MadeObjectKind& kind);

// Methods refused when they are read from an object of one kind.
struct RefusedMethods {
  const MadeObjectKind* kind;
  std::span<const std::string_view> methods;
  GuardCategory category;
  std::string_view owner;  // the finding is "{owner}.{method}"
};

// Every read of one of a rule's methods (`x.m`, or getattr with a literal
// name) from an object of its kind is a finding; one walk over the nodes
// serves all the rules.
void check_refused_methods(AnalysisState& state, std::span<const python::FlatNode> nodes,
                           std::span<const RefusedMethods> rules);

// The names the call's callee may denote, each without its `.__call__`.
CandidateList callee_names(AnalysisState& state, const python::Call& call);

// The name of the method the call calls (`x.m(...)`, `getattr(x, 'm')(...)`),
// empty for any other callee.
std::string method_name(AnalysisState& state, const python::Call& call);
