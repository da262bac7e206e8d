#pragma once
// Computes the text of a path expression when everything it is built from is
// known before the script runs: literals, f-strings of known parts,
// QVT_WORK_DIR, names bound once, the path functions of os.path and
// posixpath, pathlib constructors and methods, `.parent`, `+` and `/`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "python/syntax_tree.h"
#include "security/analysis_state.h"

// Folding gives up at this depth (it folds at depths 0 to 12).
inline constexpr std::uint64_t MAX_FOLD_DEPTH = 13;

// None when the path is not known before the script runs (or the budget ran
// out, which sets `overflow`).
std::optional<std::string> fold_path(AnalysisState& state, const python::Node& expr, std::uint64_t depth);

// `expand_home` with the state's home directory and, for "~user", that user's
// home from the password database, asked once per name and paid from the
// containment allowance (which sets `overflow` when used up). None for a user
// beyond the first MAX_USER_LOOKUPS distinct ones, who is never asked about.
std::optional<std::string> expand_user_home(AnalysisState& state, std::string_view text);
