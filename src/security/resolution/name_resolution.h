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
#include "security/resolution/analysis_state.h"
#include "security/resolution/function_scopes.h"
#include "security/tables/string_literal.h"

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

// The object and attribute name that a call reads by one literal name:
// getattr(x, 'a') under any name, inspect.getattr_static(x, 'a'),
// x.__getattribute__('a'), C.__getattr__(x, 'a'), operator.attrgetter('a')(x)
// (the name may be dotted) and operator.methodcaller('a', ...)(x), the reader
// kept under any name. None for anything else (a reader of several names is
// followed by the resolution, which reads each).
std::optional<AttributeRead> literal_attribute_read(AnalysisState& state, const python::Node& expr);
// Every read of such a call, one per name (operator.attrgetter('a', 'b')(x)
// reads x.a and x.b; a name that folds to several texts, as in
// `for n in ('exists', 'isdir'): getattr(os.path, n)`, reads each).
std::vector<AttributeRead> literal_attribute_reads(AnalysisState& state, const python::Node& expr);

// A read of one key from a dictionary: d['k'], d.get('k'),
// d.setdefault('k', v), d.pop('k') and operator.getitem(d, 'k'), the key a
// literal text. Of a namespace dictionary (vars(X), X.__dict__, see
// candidate_kinds.h) it reads X.k; of a module's `__builtins__` the builtin k.
struct DictionaryRead {
  const python::Node* dictionary = nullptr;
  std::string key;
};
std::optional<DictionaryRead> dictionary_read(AnalysisState& state, const python::Node& expr);

// The texts a name given to a reader may have when every one is known before
// the run: a literal, or what the state's texts folder gives (texts computed
// from literals, a name bound only to such). None otherwise.
std::optional<CandidateList> reader_name_texts(AnalysisState& state, const python::Node& name);

// Whether the method reads any attribute by a name given to it
// (__getattribute__, __getattr__).
bool is_reader_method(std::string_view name);

CandidateList resolve_dictionary_read(AnalysisState& state, const python::Subscript& subscript, std::uint64_t depth,
                                      VisitingList& visiting);

// Whether the name is bound by importing the module of that name (import os).
bool bound_by_plain_import(const AnalysisState& state, const BindingKey& name);

// Whether a star import may bind the name: one of a module whose exports the
// tables do not list, or one whose listed exports hold it (see
// listed_star_exports); never a name bound by `import os`.
bool star_import_may_bind(const AnalysisState& state, const BindingKey& key);

// Whether the module holds a reader made from a name (operator's attrgetter
// and methodcaller), so that a star import of it binds one.
bool holds_reader_factories(std::string_view module);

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

// What a call may be: a reader call (see literal_attribute_read) the
// candidates of its object followed by each name it reads; a maker of a
// reader or of a namespace (operator.attrgetter, vars) that candidate (see
// candidate_kinds.h); a read of a dictionary's key (see dictionary_read)
// the value. A computed name on a guarded module is a finding.
CandidateList resolve_getattr(AnalysisState& state, const python::Call& call, std::uint64_t depth,
                              VisitingList& visiting);

// The member key (see AnalysisState::member_keys) of an attribute read from
// an object that is no name the guard resolves (`self.m`, `Box.m`, an
// instance's `b.m`) when the script stores such an attribute; the key is
// followed as a name is. None for anything else.
std::optional<BindingKey> stored_member(AnalysisState& state, const python::Node& expr, std::uint64_t depth);

// Each candidate followed by "." and the attribute, builtins prefix stripped.
CandidateList append_attribute(CandidateList candidates, std::string_view attribute);
