#pragma once
// The working record of one script analysis: the binding tables filled before
// the checks, and the members the checks change (findings, warnings, the
// resolution cache and the work budgets).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "python/syntax_tree.h"
#include "security/resolution/flag_values.h"
#include "security/resolution/node_scope_table.h"
#include "security/tables/analysis_report.h"
#include "security/tables/guard_context.h"

// Units of resolution, folding and path-object work per analysis.
inline constexpr std::uint64_t RESOLUTION_BUDGET = 2'000'000;

// Bytes of candidate names and folded paths that one analysis may build (each
// text also costs TEXT_COST_OVERHEAD). Units count steps, not the size of what
// a step copies: a name imported many times, or a literal reused through many
// names, would otherwise cost memory and time far beyond the script's size.
inline constexpr std::uint64_t TEXT_ALLOWANCE = 64ull * 1024 * 1024;
inline constexpr std::uint64_t TEXT_COST_OVERHEAD = 64;

// Path components that the containment checks of one analysis may inspect on
// the file system (one status inquiry each); a password-database lookup of a
// user named after a tilde costs USER_LOOKUP_COST of them.
inline constexpr std::uint64_t CONTAINMENT_ALLOWANCE = 200'000;
inline constexpr std::uint64_t USER_LOOKUP_COST = 16;
// Distinct users that one analysis may look up. Each lookup asks the password
// database on the guard's thread, which may go over the network (LDAP, sssd),
// and a script can name thousands of users; real scripts name one or two. A
// path naming a user beyond these is not statically verifiable.
inline constexpr std::size_t MAX_USER_LOOKUPS = 16;

// Class bodies and comprehensions have no scope of their own here (Scope:
// node_scope_table.h): their bindings count in the scope around them.

// A name as one scope holds it: bindings and every result found for a name
// are kept by this key, so `path` of one function is not `path` of another.
// Find the key of a name read or bound somewhere with `binding_key`
// (function_scopes.h).
struct BindingKey {
  Scope scope = nullptr;
  std::string_view name;
  friend bool operator==(const BindingKey&, const BindingKey&) = default;
};

struct BindingKeyHash {
  std::size_t operator()(const BindingKey& key) const noexcept {
    return std::hash<std::string_view>{}(key.name) ^ (std::hash<const void*>{}(key.scope) * 31);
  }
};

template <typename Value>
using BindingTable = std::unordered_map<BindingKey, Value, BindingKeyHash>;
using BindingKeySet = std::unordered_set<BindingKey, BindingKeyHash>;

// Where each node stands and what each function declares (function_scopes.h).
struct FunctionScopes {
  // The scope of every node that stands in a function's scope; a node that
  // is not here stands in the module's. A function or lambda stands in the
  // scope around it, its parameters and body in its own.
  NodeScopeTable scope_of;
  // The scope around each function's.
  std::unordered_map<Scope, Scope> parent;
  // Names a function declares global or nonlocal.
  BindingKeySet globals;
  BindingKeySet nonlocals;
  // The key each name node stands for, found once when first asked (after
  // the binding pass).
  mutable std::unordered_map<const python::Node*, BindingKey> name_keys;
};

// The dotted names an expression may denote, each held once: however many
// bindings give the same name, it is one candidate, so a name reused by
// every function of a long script costs what one binding costs.
using CandidateList = std::vector<std::string>;

// Appends the texts of `more` that `into` does not hold yet, keeping the
// order in which each was first seen. To join many lists, append them and
// call `remove_repeated_candidates` once: each merge reads all of `into`.
void merge_candidates(CandidateList& into, CandidateList more);

// Appends every text of `more`; repeats stay until they are removed.
void append_candidates(CandidateList& into, CandidateList more);

// Removes repeated texts, keeping each first one in place.
void remove_repeated_candidates(CandidateList& candidates);

// Every text a path expression may have, each once, and whether it may also
// have a value that is not known before the run (see fold_path.h).
struct FoldedTexts {
  std::vector<std::string> texts;
  bool unknown = false;
};

struct AnalysisState;

// Folds an expression to every text it may have (fold_path_texts).
using TextsFolder = FoldedTexts (*)(AnalysisState& state, const python::Node& expr, std::uint64_t depth);

// How many folds of a reader's name may be under way inside one another: the
// folder resolves callees, and a callee may be a reader given a name again.
inline constexpr std::uint32_t MAX_READER_NAME_FOLDS = 4;

// No cycle of assignments cut a resolution short (see `cycle_floor`).
inline constexpr std::size_t NO_CYCLE = static_cast<std::size_t>(-1);

// Names the script assigns globals(), locals() or vars(), with that function.
using NamespaceDictionaryNames = BindingTable<std::string_view>;

// What the flags of an os.open call make of it: Read is the identity of the
// join, Write dominates it, Unknown lies between.
enum class FlagsVerdict { Read, Unknown, Write };

// What a write's target may be: the first text it may have outside every
// root, or whether some text is not known or relative.
struct TargetVerdict {
  std::optional<std::string> outside;
  bool unknown = false;
  bool relative = false;
};

// A literal text that a call compiles and runs as statements (setup and
// statement joined as the call joins them), with the call's line and name,
// and the dictionary it runs in when the call gives one (timeit's globals=).
struct StatementText {
  std::string text;
  std::uint64_t line;
  std::string callee;
  const python::Node* globals = nullptr;
};

// Texts inside texts inside the script that are analysed; a text nested
// deeper is refused as a text the guard cannot see.
inline constexpr std::uint32_t MAX_TEXT_NESTING = 3;

// Where the script may reach os.environ, gathered by the binding pass and
// judged when first asked (see environment_reads.h).
struct EnvironmentUses {
  // Expressions that may denote os.environ, putenv or unsetenv.
  std::vector<const python::Node*> uses;
  // The positions that only read os.environ: the object of a subscript
  // read, of a called `get`, the container of `in`, an alias's value.
  std::unordered_set<const python::Node*> read_positions;
  // A text of the script names environ, putenv or unsetenv (getattr, a
  // statement text for timeit).
  bool named_in_text = false;
  std::optional<bool> changed;
};

// A loop that may bind a name to a number: `for i in range(n)` (`pair`
// false) or `for i, x in enumerate(xs)` (`pair` true).
struct CountingLoop {
  const python::Call* iterable = nullptr;
  bool pair = false;
};

struct AnalysisState {
  // The script's text, which outlives the state.
  std::string_view source;
  std::string work_dir;
  std::vector<std::string> write_roots;  // the work directory, then the extra roots
  std::vector<std::uint64_t> line_starts;
  // The modules of star imports that may bind a name to something judged.
  std::vector<std::string> star_imports;
  std::optional<std::string> home;
  // Each name's bindings in the scope that holds it (see BindingKey); name
  // texts are views into the syntax tree, which outlives the state.
  FunctionScopes scopes;
  BindingTable<std::vector<std::string>> imports;
  BindingTable<std::vector<const python::Node*>> assignments;
  // The loops whose target is the name alone (`for i in ...`), or the first
  // of two names (`for i, x in ...`), by the loop's iterable call.
  BindingTable<std::vector<CountingLoop>> counting_loops;
  // The script names `__format__` somewhere, in a name or a text.
  bool names_format_method = false;
  BindingTable<std::uint64_t> binding_counts;
  // Loop and comprehension targets over something that is not a display:
  // each such name holds an element of each of its iterables.
  BindingTable<std::vector<const python::Node*>> elements;
  // Each attribute the script stores on its own classes and objects
  // (`self.m = v`, `m = v` in a class body), with the name its values are
  // bound under in the module's scope of the tables above: the attribute's
  // name behind a dot, which no bare name can be. The map's strings stay
  // where they are, so the tables may hold views of them.
  std::unordered_map<std::string_view, std::string> member_keys;
  // The class statements of each name, and whether some class of the script
  // changes how its objects are made (see path_objects.h).
  std::unordered_map<std::string_view, std::vector<const python::ClassDef*>> class_definitions;
  bool custom_classes = false;
  // The texts folder, which lies above resolution (it resolves callees) and
  // which resolution asks for the texts of a name given to a reader
  // (getattr(x, level.upper())); none leaves such names to literals.
  TextsFolder fold_texts = nullptr;
  EnvironmentUses environment;

  // Changed while the checks run.
  FindingSet findings;
  std::vector<std::string> warnings;
  std::unordered_set<std::string> warning_set;
  // Each name's candidates, resolved once and reused wherever it is reached;
  // so are those of each call and subscript, which a chain of them (d['a']['b'],
  // f(x)(y)) reaches from every link.
  BindingTable<CandidateList> cache;
  std::unordered_map<const python::Node*, CandidateList> node_cache;
  // While a name is resolved: the position on the visiting list of the
  // outermost name that a cycle of assignments led back to.
  std::size_t cycle_floor = NO_CYCLE;
  std::uint64_t budget = RESOLUTION_BUDGET;
  bool overflow = false;
  std::uint64_t text_allowance = TEXT_ALLOWANCE;
  std::uint64_t containment_allowance = CONTAINMENT_ALLOWANCE;
  // Each name's folded texts, found once and reused wherever it is read;
  // `folding` holds the names being folded further up, and
  // `incomplete_folds` counts folds that a cycle or the depth limit cut
  // short, whose results are not kept.
  BindingTable<FoldedTexts> fold_cache;
  std::vector<BindingKey> folding;
  std::uint64_t incomplete_folds = 0;
  // Folds of a reader's name under way (see MAX_READER_NAME_FOLDS).
  std::uint32_t reader_name_folds = 0;
  // The verdict on each write target, by the target's text: every name is
  // read the same way wherever it stands in one scope, so the same text (a
  // path joined the same way many times) is judged once per scope.
  BindingTable<TargetVerdict> target_verdicts;
  // Whether a name holds a path object, found once (see path_objects.cc).
  BindingTable<bool> path_object_names;
  // The names whose values the path-object walks are following, shared by
  // the walk a path object's class (`type(p)`) starts inside another, so a
  // cycle through it (cls = type(cls)(...)) ends as any cycle does.
  std::vector<BindingKey> path_object_walk;
  // Outcome of the containment check per folded target, so a target written
  // many times is resolved on the file system once.
  std::unordered_map<std::string, bool> containment_memo;
  // The values each name may give the flags of os.open, where no cycle of
  // assignments cut them short.
  BindingTable<FlagValues> flag_name_values;
  // The home directory of each user named after a tilde (none: no such user),
  // so the password database is asked once per name.
  std::unordered_map<std::string, std::optional<std::string>> user_homes;
  // Found when first asked for, from the binding tables.
  std::optional<NamespaceDictionaryNames> namespace_dictionary_names;
  // Statement texts that the checks found given to timeit as literals, to be
  // analysed as script text; how deep this state's text lies inside such
  // texts (0: the script itself).
  std::vector<StatementText> statement_texts;
  std::uint32_t text_nesting = 0;
};

// A state with the context copied and `line_starts` computed; tables empty.
AnalysisState make_analysis_state(std::string_view script, const GuardContext& context);

// 0, then the offset behind every line break (LF, CR LF, lone CR).
std::vector<std::uint64_t> compute_line_starts(std::string_view script);

// The 1-based line of a byte offset.
std::uint64_t line_of_offset(const AnalysisState& state, std::uint64_t offset);
std::uint64_t line_of(const AnalysisState& state, const python::Node& node);

// The budget rule: takes one unit and answers true, or, when none is left,
// sets `overflow` and answers false.
bool take_unit(AnalysisState& state);
bool take_units(AnalysisState& state, std::uint64_t units);

// Takes the cost of inspecting path components (or of asking the password
// database) from the containment allowance; when it is used up, sets
// `overflow` and answers false.
bool take_containment(AnalysisState& state, std::uint64_t cost);

// Charges a built text against the text allowance; when it is used up,
// sets `overflow` and answers false.
bool charge_text(AnalysisState& state, std::size_t bytes);
bool charge_texts(AnalysisState& state, const CandidateList& texts);
// Charges the growth of `count` texts that each get "." and an attribute.
bool charge_appended(AnalysisState& state, std::size_t count, std::size_t attribute_bytes);

void count_binding(AnalysisState& state, const BindingKey& key);

// The key of the attribute's stores (see `member_keys`), made when first
// asked for; none from `member_key` when the script stores no such attribute.
BindingKey add_member_key(AnalysisState& state, std::string_view attribute);
std::optional<BindingKey> member_key(const AnalysisState& state, std::string_view attribute);

// Adds "line {N}: {text}" unless exactly that warning is already there.
void add_warning(AnalysisState& state, std::uint64_t line, std::string_view text);

// Inserts a finding in the findings order; an equal finding is kept once.
void record_finding(AnalysisState& state, GuardCategory category, std::string message, std::uint64_t line);
