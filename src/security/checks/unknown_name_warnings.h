#pragma once
// Warnings for the named escapes \N{...} whose name the parser did not know:
// their literals were analysed with U+FFFD in place of the escape.
#include <cstddef>
#include <string>
#include <string_view>

#include "python/parser.h"
#include "security/resolution/analysis_state.h"

// Characters of an unknown name that a warning shows; every name of Unicode
// is shorter.
inline constexpr std::size_t MAX_SHOWN_NAME_CHARACTERS = 100;

// "unknown character name \N{<name>} not decoded", the name as written but
// bounded to MAX_SHOWN_NAME_CHARACTERS (then "..."), and every character
// other than printable ASCII, which no Unicode name holds, shown as U+FFFD.
std::string unknown_name_warning(std::string_view name);

// One warning per unknown name of the tree, at the name's line, in source order.
void warn_unknown_character_names(AnalysisState& state, const python::SyntaxTree& tree);
