#pragma once
// LibreOffice's content broker runs a command given by its name on the
// content it is executed on: a Command named "delete" removes it.
#include <span>

#include "python/flatten.h"
#include "security/resolution/analysis_state.h"

// A UCB Command whose name may be "delete" (folded from literals) is a
// FileDeletion finding "com.sun.star.ucb.Command delete": made by
// `uno.createUnoStruct("com.sun.star.ucb.Command", "delete", ...)`, by the
// struct's class (`Command("delete", ...)`, `Command(Name="delete")`), or set
// by a store to the `Name` of such a struct.
void check_ucb_commands(AnalysisState& state, std::span<const python::FlatNode> nodes);
