#pragma once
// One argument of a call as the write checks select it.
#include "python/syntax_tree.h"

// A mode, flags or path argument of a call: the selected expression, or none;
// `unpacked` when it is none but a `*` or `**` argument may hold it.
struct ModeArgument {
  const python::Node* expr = nullptr;
  bool unpacked = false;
};
