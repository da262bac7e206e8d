#pragma once
// What made an object: whether an expression gives an object of a kind, made
// by a call the kind recognises (a constructor, a factory function or a
// factory call), by a method of such an object that gives another, as an
// item of a list of them, or held by a name every so assigned value of which
// is followed.
#include <cstdint>
#include <span>
#include <string_view>

#include "python/syntax_tree.h"
#include "security/resolution/analysis_state.h"

struct ObjectKind {
  std::span<const std::string_view> keeping_methods;  // methods of one that give another
  // Whether a call makes one (a constructor, a factory function, a service
  // factory given the service's name).
  bool (*made_by_call)(AnalysisState& state, const python::Call& call) = nullptr;
};

// Recognition deeper than the resolution depth sets overflow: the analysis
// then fails closed rather than answering "not made so".
bool made_by(AnalysisState& state, const python::Node& expr, const ObjectKind& kind);
