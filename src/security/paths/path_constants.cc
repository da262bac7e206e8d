/*
 * Folds an expression naming the devnull path constant, through os, os.path or an import under
 * another name, to its text. A cheap check of the attribute's last component or of the name's
 * import binding comes first; only then are the expression's candidate full names resolved,
 * canonicalized and matched, and all must agree.
 */
#include "security/paths/path_constants.h"

#include <string>

#include "security/resolution/name_resolution.h"
#include "security/tables/name_classification.h"

namespace {

struct PathConstant {
  std::string_view name;  // canonical: posixpath.devnull is os.path.devnull
  std::string_view last_component;
  std::string_view text;
};

constexpr PathConstant PATH_CONSTANTS[] = {
    {"os.devnull", "devnull", "/dev/null"},
    {"os.path.devnull", "devnull", "/dev/null"},
};

bool is_constant_component(std::string_view component) {
  for (const PathConstant& constant : PATH_CONSTANTS) {
    if (component == constant.last_component) return true;
  }
  return false;
}

std::optional<std::string_view> constant_text(std::string_view name) {
  const std::string canonical = canonical_module_name(name);
  for (const PathConstant& constant : PATH_CONSTANTS) {
    if (canonical == constant.name) return constant.text;
  }
  return std::nullopt;
}

// The name a constant may be reached under: os.devnull, or devnull imported
// under any name (from os import devnull as null), whose origin tells.
bool may_name_constant(const AnalysisState& state, const python::Node& expr) {
  if (const auto* attribute = python::node_cast<python::Attribute>(&expr)) {
    // Only the last component is checked; resolution later decides the base.
    return is_constant_component(attribute->attr->id);
  }
  const auto* name = python::node_cast<python::Name>(&expr);
  return name != nullptr && state.imports.contains(binding_key(state, *name));
}

}  // namespace

std::optional<std::string_view> path_constant(AnalysisState& state, const python::Node& expr) {
  if (!may_name_constant(state, expr)) return std::nullopt;
  VisitingList visiting;
  const CandidateList names = resolve_expr_names(state, expr, 0, visiting);
  std::optional<std::string_view> text;
  for (const std::string& name : names) {
    const auto known = constant_text(name);
    // A name that is no constant, or two constants of different text, give none, as does an empty
    // candidate list.
    if (!known || (text && *text != *known)) return std::nullopt;
    text = known;
  }
  return text;
}
