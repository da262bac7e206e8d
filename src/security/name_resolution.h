#pragma once
// Turns expressions into the dotted names they may denote (candidates) by
// following the script's imports, assignments, star imports and getattr calls
// with literal attribute names. Each name is resolved once and its result
// reused wherever the name is reached; a cycle of assignments adds nothing.
// Every step is paid from the state's budget, and resolution nested deeper
// than MAX_RESOLUTION_DEPTH (far beyond real code) fails closed (overflow),
// which protects the stack.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "python/syntax_tree.h"
#include "security/analysis_state.h"
#include "security/function_scopes.h"
#include "security/string_literal.h"

inline constexpr std::uint64_t MAX_RESOLUTION_DEPTH = 1000;

// Names whose assigned values are being resolved further up, each as the
// scope that holds it binds it: only detects cycles of assignments.
using VisitingList = std::vector<BindingKey>;

CandidateList resolve_expr_names(AnalysisState& state, const python::Node& expr, std::uint64_t depth,
                                 VisitingList& visiting);
// The cached result of the name when there is one (no unit taken), else
// `resolve_name`.
CandidateList resolve_name_cached(AnalysisState& state, const BindingKey& name, std::uint64_t depth,
                                  VisitingList& visiting);
// Resolves the name from the script's tables and caches the result when it
// does not depend on the visiting list.
CandidateList resolve_name(AnalysisState& state, const BindingKey& name, std::uint64_t depth, VisitingList& visiting);

// A name read through a namespace dictionary (globals()['name'] and the
// like) at `at`: the module's binding and the one of the scope it is read in,
// as the dictionary may be either.
CandidateList resolve_namespace_name(AnalysisState& state, const python::Node& at, std::string_view name,
                                     std::uint64_t depth, VisitingList& visiting);

struct AttributeRead {
  const python::Node* object = nullptr;
  std::string attr;
};

// The object and attribute name that a call or subscript reads by a literal
// name: getattr(x, 'a') under any name, inspect.getattr_static(x, 'a'),
// x.__getattribute__('a'), C.__getattr__(x, 'a'), operator.attrgetter('a')(x)
// (the name may be dotted), operator.methodcaller('a', ...)(x),
// x.__dict__['a'] and vars(x)['a']. None for anything else.
std::optional<AttributeRead> literal_attribute_read(AnalysisState& state, const python::Node& expr);

// Whether the method reads any attribute by a name given to it
// (__getattribute__, __getattr__).
bool is_reader_method(std::string_view name);

CandidateList resolve_dictionary_read(AnalysisState& state, const python::Subscript& subscript, std::uint64_t depth,
                                      VisitingList& visiting);

// Whether the name is bound by importing the module of that name (import os).
bool bound_by_plain_import(const AnalysisState& state, const BindingKey& name);

// Whether every binding of the name is a from-import of another module's
// function of the same name (from re import compile).
bool bound_only_by_foreign_import(const AnalysisState& state, const BindingKey& name);

// The names a callee may denote, each once and in order, every trailing
// `.__call__` taken off (X.__call__ is called as X), builtins prefix stripped:
// through aliases, imports and getattr with a literal name, as any
// expression. A callee whose form cannot lead to a name ending in one of
// `members` (see callee_form.h) is not resolved and denotes nothing here.
CandidateList callee_names(AnalysisState& state, const python::Node& callee, std::span<const std::string_view> members,
                           std::uint64_t depth, VisitingList& visiting);
CandidateList callee_names(AnalysisState& state, const python::Node& callee, std::span<const std::string_view> members);

// The same without the test of form: every name the callee may denote, for
// checks that ask about whole families of names (every function of
// Gio.File). Each such call costs a resolution.
CandidateList all_callee_names(AnalysisState& state, const python::Node& callee);

// A reader call with a literal name (see literal_attribute_read) resolves to
// the candidates of its object followed by the attribute. A computed name on
// a guarded module only warns for getattr and is a finding for the others.
CandidateList resolve_getattr(AnalysisState& state, const python::Call& call, std::uint64_t depth,
                              VisitingList& visiting);

// Each candidate followed by "." and the attribute, builtins prefix stripped.
CandidateList append_attribute(CandidateList candidates, std::string_view attribute);
CandidateList getattr_candidates(CandidateList candidates, std::string_view attribute);
