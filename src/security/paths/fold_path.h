#pragma once
// Computes the texts a path expression may have when what it is built from is
// known before the script runs: literals, f-strings of known parts,
// QVT_WORK_DIR, names the script assigns, the path functions of os.path and
// posixpath, pathlib constructors and methods, `.parent`, `+` and `/`. A name
// assigned several values may have each of them (the analysis does not follow
// the order of statements), so an expression folds to a set of texts, and to
// "unknown" as well when one of its parts may be something not known before
// the run.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python/syntax_tree.h"
#include "security/paths/fold_depth.h"
#include "security/resolution/analysis_state.h"

// Stands, in a folded text, for characters of a file name that hold no
// separator and never make the name "." or "..": a number's digits, the
// random part of a temporary file's name. It begins with a NUL, which Python
// refuses in a path; a NUL of a literal stays as written, and so the path it
// is in lies outside every root.
inline constexpr std::string_view NAME_PART_MARK{"\0\x01", 2};

// The texts of the expression. When the budget runs out `overflow` is set and
// the result is unknown. A text that would hold NAME_PART_MARK is unknown.
FoldedTexts fold_path_texts(AnalysisState& state, const python::Node& expr, std::uint64_t depth);

// The same, keeping the texts with NAME_PART_MARK: a write target's path is
// judged by its directory when a part of its name is not known.
FoldedTexts fold_target_texts(AnalysisState& state, const python::Node& expr);

// The one text the expression has; none when it may have several, or one not
// known before the script runs.
std::optional<std::string> fold_path(AnalysisState& state, const python::Node& expr, std::uint64_t depth);

// `expand_home` with the state's home directory and, for "~user", that user's
// home from the password database, asked once per name and paid from the
// containment allowance (which sets `overflow` when used up). None for a user
// beyond the first MAX_USER_LOOKUPS distinct ones, who is never asked about.
std::optional<std::string> expand_user_home(AnalysisState& state, std::string_view text);
