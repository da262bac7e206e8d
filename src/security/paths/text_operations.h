#pragma once
// What str's own methods and operators make of texts known before the run:
// `level.upper()`, `'a.%s' % 'b'`, `'{}-{}'.format(a, b)`, `'.'.join([a, b])`.
// The texts folder (fold_path) hands each operand to its own folding and
// gets back every text the operation may give.
#include <cstdint>
#include <optional>

#include "python/syntax_tree.h"
#include "security/resolution/analysis_state.h"

// The texts of `expr` when it is a text operation whose text operand (the
// object of the method, the left side of `%`) folds to texts and to nothing
// else: `upper`, `lower`, `capitalize`, `title`, `strip`, `lstrip`, `rstrip`,
// `replace`, `format` and `join` of a list or tuple display, and `%`. Unknown
// where an argument may be unknown or the operation depends on what the guard
// does not compute (a format spec, a conversion, a non-ASCII case change).
// None when `expr` is no such operation, so the caller folds it as before
// (`os.path.join(a, b)` is no text's `join`).
std::optional<FoldedTexts> fold_text_operation(AnalysisState& state, const python::Node& expr, std::uint64_t depth,
                                               TextsFolder fold);
