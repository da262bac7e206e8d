#pragma once
// Names are read per scope as Python reads them: a name bound in a function
// (its parameters included) and not declared global or nonlocal there is that
// function's own; any other name read in a function is the nearest enclosing
// function's that binds it, else the module's. Class bodies and
// comprehensions share the scope around them (see class_body_bindings.h).
#include <span>
#include <string_view>

#include "python/flatten.h"
#include "python/syntax_tree.h"
#include "security/resolution/analysis_state.h"

// Notes the scope of every node of the flattened tree (each node before its
// descendants) that stands in a function's, each function's enclosing scope,
// and the global and nonlocal declarations.
void find_function_scopes(FunctionScopes& scopes, std::span<const python::FlatNode> nodes);

// The scope the node stands in.
Scope scope_of(const AnalysisState& state, const python::Node& node);

// The key of the bindings that `name` read or bound in `scope` stands for.
// Every reader of the binding tables asks this; once the binding pass is
// over, for bindings too.
BindingKey binding_key(const AnalysisState& state, Scope scope, std::string_view name);
BindingKey binding_key(const AnalysisState& state, const python::Node& at, std::string_view name);
BindingKey binding_key(const AnalysisState& state, const python::Name& name);

// Moves the bindings recorded in a scope that declares the name global or
// nonlocal to the scope that holds it.
void move_declared_bindings(AnalysisState& state);
