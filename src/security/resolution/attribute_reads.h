#pragma once
// How the checks read an attribute: `x.a` and `getattr(x, 'a')` with a
// literal name are the same read, and a callee `X.__call__` is called as `X`.
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "python/flatten.h"
#include "python/syntax_tree.h"
#include "security/resolution/analysis_state.h"
#include "security/resolution/name_resolution.h"

// The object and attribute name of `x.a`, or of a reader with a literal
// attribute name (see literal_attribute_read); none for anything else.
std::optional<AttributeRead> read_attribute(AnalysisState& state, const python::Node& expr);

// Every read of `x.a` or of a reader whose name may have several texts (see
// literal_attribute_reads).
std::vector<AttributeRead> read_attributes(AnalysisState& state, const python::Node& expr);

// For `methodcaller("a", args...)(x)`: the inner call, whose arguments after
// the name are those of the method; null for any other call.
const python::Call* methodcaller_arguments(AnalysisState& state, const python::Call& call);

// The callee a call is judged by: `func` with every `.__call__` read taken off
// (open.__call__ and getattr(open, '__call__') are open).
const python::Node& effective_callee(AnalysisState& state, const python::Node& func);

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
    } else if (entry.kind == python::NodeKind::Call) {
      // attrgetter('a.b') reads each attribute of the dotted name,
      // attrgetter('a', 'b') each name.
      for (const AttributeRead& read : literal_attribute_reads(state, *entry.node)) {
        for (const auto part : std::views::split(std::string_view(read.attr), '.')) {
          const std::string_view name(part.begin(), part.end());
          if (wanted(name)) judge(*read.object, name, line_of(state, *entry.node));
        }
      }
    }
  }
}
