#pragma once
// Methods refused when they are read from an object of a kind (see
// object_origin.h): a Gio.File's delete, a program description's launch.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "python/flatten.h"
#include "python/syntax_tree.h"
#include "security/resolution/analysis_state.h"
#include "security/resolution/object_origin.h"
#include "security/tables/guard_category.h"

// Methods refused when they are read from an object of one kind.
struct RefusedMethods {
  const ObjectKind* kind;
  std::span<const std::string_view> methods;
  GuardCategory category;
  std::string_view owner;  // the finding is "{owner}.{method}"
};

// Every read of one of a rule's methods (`x.m`, or getattr with a literal
// name) from an object of its kind is a finding; one walk over the nodes
// serves all the rules.
void check_refused_methods(AnalysisState& state, std::span<const python::FlatNode> nodes,
                           std::span<const RefusedMethods> rules);

// The name of the method the call calls (`x.m(...)`, `getattr(x, 'm')(...)`),
// empty for any other callee.
std::string method_name(AnalysisState& state, const python::Call& call);
