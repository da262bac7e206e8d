#pragma once
// Attribute reads spelled as a getattr call with a literal name, for the
// checks that judge an attribute by its name wherever it is read.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "python/flatten.h"
#include "python/syntax_tree.h"
#include "security/analysis_state.h"

// The attribute named by a call of the form f(obj, 'name'): the second
// positional argument as a text, when neither of the first two is starred.
// Says nothing of what f is; `calls_getattr` does.
std::optional<std::string> literal_getattr_name(const python::Call& call);

// Whether the callee resolves to the builtin getattr (under any name).
bool calls_getattr(AnalysisState& state, const python::Call& call);

// Hands every attribute read among the nodes whose name `wanted` accepts,
// `x.a` or a getattr call with a literal name, to `judge(object, name, line)`.
template <typename Wanted, typename Judge>
void for_each_attribute_read(AnalysisState& state, std::span<const python::FlatNode> nodes, Wanted wanted,
                             Judge judge) {
  for (const python::FlatNode& entry : nodes) {
    if (state.overflow) return;
    if (const auto* attribute = python::node_cast<python::Attribute>(entry.node)) {
      const std::string_view name = attribute->attr->id;
      if (wanted(name)) judge(*attribute->value, name, line_of(state, *attribute));
    } else if (const auto* call = python::node_cast<python::Call>(entry.node)) {
      const auto name = literal_getattr_name(*call);
      if (name && wanted(*name) && calls_getattr(state, *call)) {
        judge(*call->args()[0], std::string_view(*name), line_of(state, *call));
      }
    }
  }
}
