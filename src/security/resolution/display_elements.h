#pragma once
// The elements of a list or tuple display, which the binding pass, the
// `case` patterns and the calls made for `map` pair with what takes them.
#include "python/syntax_tree.h"

// The elements of a list or tuple display that unpacks nothing (`*xs`); null
// for anything else.
const python::NodeList<python::Node>* display_elements(const python::Node& node);
