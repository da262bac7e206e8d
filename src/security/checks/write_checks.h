#pragma once
// Judging writes: a write whose target folds to a path outside every write
// root is refused; one whose target or mode cannot be known is warned about.
#include <cstdint>
#include <string_view>

#include "python/syntax_tree.h"
#include "security/checks/call_argument.h"
#include "security/paths/path_objects.h"
#include "security/resolution/analysis_state.h"
#include "security/tables/write_call_table.h"

// Paths this long cannot be opened (the kernel refuses them), so they are not
// resolved on the file system and no root accepts them.
inline constexpr std::size_t MAX_CHECKED_PATH_BYTES = 4095;

// An open with a literal mode holding w, a, x or + is a write of `path`; a
// mode that is not a literal, or that an unpacked argument may hold, is
// warned about, and so is a write whose path an unpacked argument holds.
// Otherwise nothing is checked without a path or a mode.
void check_open_mode(AnalysisState& state, std::uint64_t line, ModeArgument path, ModeArgument mode,
                     std::string_view label);
void check_open_mode(AnalysisState& state, std::uint64_t line, const python::Node* path, ModeArgument mode,
                     std::string_view label);

// Folds the target and accepts it inside one of the write roots; otherwise a
// WriteOutsideWorkDir finding "{label} to {path}", or a warning when the path
// is unknown or relative.
// The text of a FileUrl or Database target is first taken as the path it
// names (a `file:` URL's path; ":memory:" names none).
void check_write_target(AnalysisState& state, const python::Node& path, std::uint64_t line, std::string_view label,
                        TargetForm form = TargetForm::Path);

// The argument of a call at `index` when neither it nor one before it is
// starred, else the value of the first keyword argument `keyword`; null when
// absent.
const python::Node* select_argument(const python::Call& call, std::uint32_t index, std::string_view keyword);

// `select_argument` for an argument that may be unpacked, noting whether a
// `*` argument at or before `index`, or a `**` argument, may hold it instead.
ModeArgument select_mode(const python::Call& call, std::uint32_t index, std::string_view keyword);

// Checks the targets of a call whose resolved callee name is a write call of
// the table (write_call_table.h); other names pass.
void check_write_call(AnalysisState& state, const python::Call& call, std::string_view callee, std::uint64_t line);

// Checks the targets of one write call: `self` is the object a method is
// called on (its position 0), or null for a call by name; `callee` labels
// the findings when the table gives no label. The method's other arguments
// follow the first `skipped` arguments of `call` (the name, for a call
// through operator.methodcaller).
void check_write_spec(AnalysisState& state, const WriteCallSpec& spec, const python::Call& call,
                      const python::Node* self, std::string_view callee, std::uint64_t line, std::uint32_t skipped = 0);
