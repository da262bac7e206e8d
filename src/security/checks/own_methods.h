#pragma once
// A method of the script's own class, read from an instance of that class, is
// the script's own function whatever its name: `self.create_connection()` in
// a class that defines `create_connection` calls that definition, not an
// event loop's.
#include <span>
#include <string_view>
#include <unordered_map>

#include "python/flatten.h"
#include "python/syntax_tree.h"
#include "security/resolution/analysis_state.h"

// The first parameter of each method of the script's classes, at every place
// it is read inside that method, with the method's class: the instance the
// method was called on. Only when every binding of that parameter's name in
// the script is a parameter (nothing assigns `self`), and not inside a
// nested function or lambda with a parameter of the same name.
using InstanceReads = std::unordered_map<const python::Node*, const python::ClassDef*>;
InstanceReads find_instance_reads(AnalysisState& state, std::span<const python::FlatNode> nodes);

// Whether reading `attribute` from `object` reads a method of the script's
// own class: `object` is an instance read (above), a call of a class the
// script defines, or a name bound only to such calls; and that class defines
// the method with `def`, itself or through bases that are all its own classes.
bool reads_own_method(AnalysisState& state, const InstanceReads& instances, const python::Node& object,
                      std::string_view attribute);
