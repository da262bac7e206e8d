#pragma once
// Which star imports can change a verdict: one of a module that holds a name
// some table of the guard judges binds it to the script's name.
#include <string_view>

// Whether the module holds a refused name or a guarded namespace, a write
// call, a path function, a maker of judged objects or a reader made from a
// name (see the tables of name_classification, write_call_table and
// name_resolution).
bool binds_judged_names(std::string_view module);
