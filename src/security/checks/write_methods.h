#pragma once
// Write calls made as methods of objects: a path object's, an archive's, a
// Gio.File's or a LibreOffice SimpleFileAccess service's, each recognised by
// what made the object.
#include <cstdint>

#include "python/syntax_tree.h"
#include "security/resolution/analysis_state.h"

// Checks a call whose callee (after `.__call__` reads) is `callee` when it
// reads a write method of an object whose origin makes it one of the table's
// classes; a helper of those methods that the name tables refuse as a write
// (`tf._extract_member`, `tf.makefile`) is a finding of the class's name.
void check_write_method(AnalysisState& state, const python::Call& call, const python::Node& callee, std::uint64_t line);

// Whether the expression is an object of one of the table's classes, as its
// write methods are recognised: a path object, an archive, a Gio.File or a
// SimpleFileAccess service.
bool holds_write_methods(AnalysisState& state, const python::Node& object);
