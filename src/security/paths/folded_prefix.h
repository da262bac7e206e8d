#pragma once
// The text a string expression is known to begin with before the script
// runs, which is enough to know the scheme of an address built at run time
// (`'https://' + host`, `f'macro:///{name}'`).
#include <optional>
#include <string>

#include "python/syntax_tree.h"
#include "security/resolution/analysis_state.h"

// The whole text when the expression folds (see fold_path); else its known
// beginning: the literal start of an f-string, the left operand of `+` (with
// the beginning of the right one when the left folds), through names
// assigned once. A star import that may also bind such a name makes it a
// beginning the text may have, not the one it has. None when not even the
// first character is known.
std::optional<std::string> folded_prefix(AnalysisState& state, const python::Node& expr);

// The literal parts of an f-string before its first replacement field; none
// when it begins with a field.
std::optional<std::string> literal_prefix(const python::JoinedStr& joined);
