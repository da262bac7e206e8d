#pragma once
// What the patterns of `case` clauses read from the subject of their match.
// A class pattern's keyword `attr=p` reads `subject.attr`, a mapping pattern's
// key `k: p` reads `subject[k]`, and `p` then matches what was read; a
// positional pattern of a class that matches itself (`str(s)`) and an element
// of a sequence pattern over a literal list or tuple match the subject or the
// element itself. Each read is made an attribute or subscript node of its own
// and added to the node list, so every check judges it as that expression
// written in the script, and a capture (a bare name, `p as name`) is recorded
// as assigned what its pattern matches. A value pattern (`case os.sep:`) is
// already a read of its dotted name in the tree.
#include <vector>

#include "python/arena.h"
#include "python/flatten.h"
#include "security/resolution/analysis_state.h"

// Appends the reads of every case pattern among `nodes` to them, made in
// `arena`, which must live as long as the nodes are used, and records the
// captures. Every pattern costs one unit of the state's budget.
void add_match_pattern_reads(AnalysisState& state, std::vector<python::FlatNode>& nodes, python::Arena& arena);
