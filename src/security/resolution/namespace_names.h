#pragma once
// Which expressions are the script's own namespace as a dictionary: a call of
// globals(), locals() or vars() by its name, or a name the script assigns one.
#include <optional>
#include <span>
#include <string_view>

#include "python/flatten.h"
#include "python/syntax_tree.h"
#include "security/resolution/analysis_state.h"

// Whether the name is globals, locals or vars.
bool is_namespace_function(std::string_view name);

// globals(), locals(), vars() or builtins.globals() and the like, by spelling.
std::optional<std::string_view> namespace_call(const python::Node& expr);

// The literal key as a view that lives as long as the syntax tree, as the
// resolution cache keeps the names it is given: the text of a one-part
// literal, or the script's own binding of a name with the key's text. None
// for other keys; a literal joined from parts that names nothing the script
// binds is left unresolved (and its read is refused as a computed key).
std::optional<std::string_view> literal_key(const AnalysisState& state, const python::Node& slice);

// The function (globals, locals or vars) whose dictionary the expression is:
// a call of it spelled by its name (vars without arguments), or a name the
// script assigns such a call, directly or through other names.
std::optional<std::string_view> namespace_dictionary(AnalysisState& state, const python::Node& expr);

// The literal key of globals()['name'] and the like, as a view that lives as
// long as the syntax tree; none for any other subscript.
std::optional<std::string_view> namespace_read_key(AnalysisState& state, const python::Subscript& subscript);

// globals().get('name') and globals().get('name', default): a namespace
// dictionary's get called with a literal key (and nothing unpacked), which
// reads that name as globals()['name'] does. None for any other call.
struct NamespaceGet {
  std::string_view key;  // lives as long as the syntax tree
  const python::Node* default_value = nullptr;
  const python::Node* at = nullptr;  // the call
};
std::optional<NamespaceGet> namespace_get(AnalysisState& state, const python::Call& call);

// Whether some call globals(), locals() or vars() (by spelling) may hand its
// dictionary on as a value: anything but a subscript, a call of one of its
// reading methods (get, keys, ...), an `in` test or the iterable of a loop.
bool namespace_may_escape(std::span<const python::FlatNode> nodes);
