#pragma once
// Namespaces read or written as dictionaries: a guarded module's `__dict__`
// or `vars(module)`, and the script's own namespace through `globals()`,
// `locals()` and `vars()`. A name taken from such a dictionary by text is any
// name, and a name stored into it by text changes what the script's names
// mean, so both are refused; a read with a literal key is that name.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "python/flatten.h"
#include "python/syntax_tree.h"
#include "security/resolution/analysis_state.h"
#include "security/resolution/name_resolution.h"
#include "security/resolution/namespace_names.h"

void check_namespace_dictionaries(AnalysisState& state, std::span<const python::FlatNode> nodes);

// A read of the namespace of the scope `at` stands in with a literal key (a
// view that lives as long as the syntax tree): judged as a read of that name.
void judge_namespace_read(AnalysisState& state, const python::Node& at, std::string_view key, std::uint64_t line);
