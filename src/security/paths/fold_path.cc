#include "security/paths/fold_path.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "security/paths/environment_reads.h"
#include "security/paths/path_constants.h"
#include "security/paths/path_objects.h"
#include "security/paths/text_combinations.h"
#include "security/paths/text_operations.h"
#include "security/paths/user_home.h"
#include "security/resolution/attribute_reads.h"
#include "security/resolution/display_elements.h"
#include "security/resolution/name_resolution.h"
#include "security/resolution/value_alternatives.h"
#include "security/tables/file_urls.h"
#include "security/tables/name_classification.h"
#include "security/tables/path_text.h"
#include "security/tables/string_literal.h"

namespace {

FoldedTexts fold_texts(AnalysisState& state, const python::Node& expr, std::uint64_t depth);
std::optional<FoldedTexts> fold_temporary_file(AnalysisState& state, const python::Node& value, std::uint64_t depth);

const std::string NAME_PART(NAME_PART_MARK);

// Whether every text is a run of marks: a number (or digits joined).
bool holds_number(const FoldedTexts& folded) {
  return !folded.unknown && !folded.texts.empty() &&
         std::all_of(folded.texts.begin(), folded.texts.end(), [](const std::string& text) {
           std::string_view rest = text;
           while (rest.starts_with(NAME_PART_MARK)) rest.remove_prefix(NAME_PART_MARK.size());
           return !text.empty() && rest.empty();
         });
}

// Adds a built text, paid from the budget and the text allowance; false when
// they are used up (which sets `overflow`).
bool add_text(AnalysisState& state, FoldedTexts& into, std::string text) {
  if (!take_unit(state) || !charge_text(state, text.size())) return false;
  into.texts.push_back(std::move(text));
  return true;
}

// The texts `make` builds from each text of `from`, each once.
template <typename Make>
FoldedTexts map_texts(AnalysisState& state, const FoldedTexts& from, Make make) {
  FoldedTexts result{{}, from.unknown};
  for (const std::string& text : from.texts) {
    if (!add_text(state, result, make(text))) return unknown_texts();
  }
  remove_repeated_candidates(result.texts);
  return result;
}

// Each text with a leading ~ or ~user expanded; a user beyond the lookups'
// bound gives something unknown.
FoldedTexts expanded_texts(AnalysisState& state, const FoldedTexts& from) {
  FoldedTexts result{{}, from.unknown};
  for (const std::string& text : from.texts) {
    std::optional<std::string> expanded = expand_user_home(state, text);
    if (!expanded) {
      result.unknown = true;
    } else if (!add_text(state, result, std::move(*expanded))) {
      return unknown_texts();
    }
  }
  remove_repeated_candidates(result.texts);
  return result;
}

FoldedTexts concatenated(AnalysisState& state, std::span<const FoldedTexts> parts) {
  return combine_texts(state, parts, [](std::span<const std::string> texts) {
    std::string joined;
    for (const std::string& text : texts) joined.append(text);
    return std::optional<std::string>(std::move(joined));
  });
}

FoldedTexts joined_paths(AnalysisState& state, std::span<const FoldedTexts> parts) {
  return combine_texts(state, parts, [](std::span<const std::string> texts) {
    return std::optional<std::string>(join_path_text(texts));
  });
}

FoldedTexts single_text(AnalysisState& state, std::string text) {
  FoldedTexts result;
  if (!add_text(state, result, std::move(text))) return unknown_texts();
  return result;
}

// Text and bytes literals alike: open(b'/etc/x', 'w') writes /etc/x.
FoldedTexts fold_literal(AnalysisState& state, const python::Constant& constant) {
  if (constant.value_kind == python::ConstantKind::Int) return single_text(state, NAME_PART);
  if (constant.value_kind != python::ConstantKind::Str && constant.value_kind != python::ConstantKind::Bytes) {
    return unknown_texts();
  }
  return single_text(state, constant.string_value());
}

// The literal text of a format spec; none when a field nests in it.
std::optional<std::string> literal_spec(const python::FormatSpec& spec) {
  std::string text;
  for (const python::Node* part : spec.parts) {
    const auto* literal = python::node_cast<python::StringLiteral>(part);
    if (literal == nullptr) return std::nullopt;
    text.append(literal->value);
  }
  return text;
}

// A number formatted by a spec without a separator gives digits (with fill,
// sign and grouping) but never a separator, except `c`, the character of
// the code. An integer presentation type (d, x, X, o, b, n) does so for any
// value, unless the script's own `__format__` may answer it.
FoldedTexts fold_formatted_number(AnalysisState& state, const python::FormattedValue& field, std::uint64_t depth) {
  const auto spec = literal_spec(*field.format_spec);
  if (!spec || spec->empty() || spec->find('/') != std::string::npos) return unknown_texts();
  const char type = spec->back();
  if (type == 'c') return unknown_texts();
  const bool integer_type = std::string_view("dxXobn").find(type) != std::string_view::npos;
  if ((integer_type && !state.names_format_method) || holds_number(fold_texts(state, *field.value, depth + 1))) {
    return single_text(state, NAME_PART);
  }
  return unknown_texts();
}

FoldedTexts fold_replacement_field(AnalysisState& state, const python::FormattedValue& field, std::uint64_t depth) {
  if (field.conversion != python::NO_CONVERSION || field.self_documenting) return unknown_texts();
  if (field.format_spec != nullptr) return fold_formatted_number(state, field, depth);
  return fold_texts(state, *field.value, depth + 1);
}

FoldedTexts fold_joined_string(AnalysisState& state, const python::JoinedStr& joined, std::uint64_t depth) {
  std::vector<FoldedTexts> parts;
  parts.reserve(joined.parts.size());
  for (const python::Node* part : joined.parts) {
    if (const auto* literal = python::node_cast<python::StringLiteral>(part)) {
      if (literal->is_bytes) return unknown_texts();
      parts.push_back(FoldedTexts{{std::string(literal->value)}, false});
    } else if (const auto* field = python::node_cast<python::FormattedValue>(part)) {
      parts.push_back(fold_replacement_field(state, *field, depth));
    } else {
      return unknown_texts();
    }
  }
  return concatenated(state, parts);
}

// os.scandir's entries and os.walk's directories, by the directory they are
// given (none: the current directory): an entry's path is a child of it ("*"),
// and a walked directory (the first of each tuple) is it or lies below it
// ("**"). None for any other iterable.
std::optional<FoldedTexts> fold_directory_entry(AnalysisState& state, const python::Node& iterable,
                                                std::uint64_t depth) {
  const auto* call = python::node_cast<python::Call>(&iterable);
  if (call == nullptr) return std::nullopt;
  const CandidateList callees = all_callee_names(state, effective_callee(state, *call->func));
  const auto lists = [&callees](std::string_view function) {
    return std::any_of(callees.begin(), callees.end(),
                       [function](const std::string& callee) { return canonical_module_name(callee) == function; });
  };
  const bool walk = lists("os.walk");
  if (!walk && !lists("os.scandir")) return std::nullopt;
  const auto& args = call->args();
  if (args.size() > 1 || !call->keywords().empty()) return unknown_texts();
  FoldedTexts directory = args.empty() ? single_text(state, ".") : fold_texts(state, *args[0], depth + 1);
  const std::array<FoldedTexts, 2> parts = {directory, single_text(state, walk ? "**" : "*")};
  FoldedTexts below = joined_paths(state, parts);
  if (!walk) return below;
  append_candidates(directory.texts, std::move(below.texts));
  directory.unknown = directory.unknown || below.unknown;
  return directory;
}

// The elements of the lists and tuples displayed where a name is assigned
// (`for t in targets` after `targets = [a, b]`): the texts of each, and
// unknown besides, as the list may have gained elements since (`append`, an
// item store, a function it was handed) and the name may have other values.
std::optional<FoldedTexts> fold_named_display_elements(AnalysisState& state, const python::Node& iterable,
                                                       std::uint64_t depth) {
  const auto* name = python::node_cast<python::Name>(&iterable);
  if (name == nullptr) return std::nullopt;
  const auto assigned = state.assignments.find(binding_key(state, *name));
  if (assigned == state.assignments.end()) return unknown_texts();
  FoldedTexts result = unknown_texts();
  for (const python::Node* value : assigned->second) {
    const auto* elements = display_elements(*value);
    if (elements == nullptr) continue;
    for (const python::Node* element : *elements) {
      if (!take_unit(state)) return unknown_texts();
      append_candidates(result.texts, fold_texts(state, *element, depth + 1).texts);
    }
  }
  remove_repeated_candidates(result.texts);
  return result;
}

// The texts of an element of what a loop iterates or a target unpacks: of a
// path iterator, the directory's texts joined with the pattern (iterdir: any
// child, "*"; rglob: below any depth, "**/"); of tempfile.mkstemp's pair, its
// file; of a name assigned displays, their elements' (and unknown); of
// anything else, unknown.
FoldedTexts fold_element(AnalysisState& state, const python::Node& iterable, std::uint64_t depth) {
  if (auto listed = fold_directory_entry(state, iterable, depth)) return std::move(*listed);
  if (auto temporary = fold_temporary_file(state, iterable, depth)) return std::move(*temporary);
  const auto iteration = path_iteration(state, iterable);
  if (!iteration) return fold_named_display_elements(state, iterable, depth).value_or(unknown_texts());
  if (!is_path_object(state, *iteration->method.object, depth + 1)) return unknown_texts();
  const auto& args = iteration->call->args();
  std::optional<std::string> pattern = "*";
  if (iteration->method.attr != "iterdir") pattern = args.size() == 1 ? string_literal_value(*args[0]) : std::nullopt;
  if (!pattern) return unknown_texts();
  if (iteration->method.attr == "rglob") pattern->insert(0, "**/");
  const std::array<FoldedTexts, 2> parts = {fold_texts(state, *iteration->method.object, depth + 1),
                                            single_text(state, std::move(*pattern))};
  return joined_paths(state, parts);
}

// Whether every name the callee may denote is `function`.
bool denotes_only(AnalysisState& state, const python::Node& callee, std::string_view function) {
  const CandidateList candidates = all_callee_names(state, callee);
  return !candidates.empty() && std::all_of(candidates.begin(), candidates.end(), [function](const std::string& name) {
    return canonical_module_name(name) == function;
  });
}

// The iterables of the loops that bind the name to a number: `for i in
// range(...)` and the index of `for i, x in enumerate(...)`.
std::unordered_set<const python::Node*> counting_loops(AnalysisState& state, const BindingKey& name) {
  std::unordered_set<const python::Node*> counting;
  const auto loops = state.counting_loops.find(name);
  if (loops == state.counting_loops.end()) return counting;
  for (const CountingLoop& loop : loops->second) {
    if (!take_unit(state)) return {};
    if (denotes_only(state, *loop.iterable->func, loop.pair ? "enumerate" : "range")) counting.insert(loop.iterable);
  }
  return counting;
}

// The texts of every value the script assigns the name, and unknown when it
// is also bound otherwise (a parameter, a loop, an import, a star import of
// a module the guard judges that may bind it) or not bound at all. QVT_WORK_DIR is the
// server's own, which no module exports.
FoldedTexts fold_name_values(AnalysisState& state, const BindingKey& name, std::uint64_t depth) {
  const auto count = state.binding_counts.find(name);
  if (count == state.binding_counts.end()) {
    return name.name == "QVT_WORK_DIR" ? single_text(state, state.work_dir) : unknown_texts();
  }
  FoldedTexts result;
  const auto assigned = state.assignments.find(name);
  const auto iterated = state.elements.find(name);
  const std::size_t assignments = assigned == state.assignments.end() ? 0 : assigned->second.size();
  const std::size_t loops = iterated == state.elements.end() ? 0 : iterated->second.size();
  // A loop over range or enumerate is also among the loops: it binds numbers.
  const auto counting = counting_loops(state, name);
  if (!counting.empty() && !add_text(state, result, NAME_PART)) return unknown_texts();
  result.unknown = count->second > assignments + loops || star_import_may_bind(state, name);
  if (assignments + loops == counting.size()) return result;
  const auto add = [&](FoldedTexts more) {
    result.unknown = result.unknown || more.unknown;
    append_candidates(result.texts, std::move(more.texts));
  };
  state.folding.push_back(name);
  for (std::size_t i = 0; i < assignments && !state.overflow; ++i) {
    add(fold_texts(state, *assigned->second[i], depth + 1));
  }
  for (std::size_t i = 0; i < loops && !state.overflow; ++i) {
    const python::Node* iterable = iterated->second[i];
    if (!counting.contains(iterable)) add(fold_element(state, *iterable, depth));
  }
  state.folding.pop_back();
  remove_repeated_candidates(result.texts);
  return result;
}

// A name is folded once and its texts reused, unless a cycle of assignments
// (p = p + '/x': texts without end, so unknown) or the depth limit cut its
// fold short where it was reached.
FoldedTexts fold_name(AnalysisState& state, const BindingKey& name, std::uint64_t depth) {
  if (const auto cached = state.fold_cache.find(name); cached != state.fold_cache.end()) {
    if (!charge_texts(state, cached->second.texts)) return unknown_texts();
    return cached->second;
  }
  if (std::find(state.folding.begin(), state.folding.end(), name) != state.folding.end()) {
    ++state.incomplete_folds;
    return unknown_texts();
  }
  const std::uint64_t incomplete_before = state.incomplete_folds;
  FoldedTexts result = fold_name_values(state, name, depth);
  if (state.incomplete_folds == incomplete_before && !state.overflow) state.fold_cache.emplace(name, result);
  return result;
}

FoldedTexts fold_binary(AnalysisState& state, const python::BinOp& binary, std::uint64_t depth) {
  if (auto text = fold_text_operation(state, binary, depth, fold_path_texts)) return std::move(*text);
  if (binary.op != python::Operator::Add && binary.op != python::Operator::Div) return unknown_texts();
  const std::array<FoldedTexts, 2> parts = {fold_texts(state, *binary.left, depth + 1),
                                            fold_texts(state, *binary.right, depth + 1)};
  return binary.op == python::Operator::Add ? concatenated(state, parts) : joined_paths(state, parts);
}

// The texts of every positional argument.
std::vector<FoldedTexts> fold_arguments(AnalysisState& state, const python::Call& call, std::uint64_t depth) {
  std::vector<FoldedTexts> arguments;
  arguments.reserve(call.args().size());
  for (const python::Node* argument : call.args()) arguments.push_back(fold_texts(state, *argument, depth + 1));
  return arguments;
}

// The texts `make` gives from each text of `from`, each once; a text for
// which it gives none (where pathlib raises) has none.
template <typename Make>
FoldedTexts map_optional_texts(AnalysisState& state, const FoldedTexts& from, Make make) {
  FoldedTexts result{{}, from.unknown};
  for (const std::string& text : from.texts) {
    std::optional<std::string> made = make(text);
    if (made && !add_text(state, result, std::move(*made))) return unknown_texts();
  }
  remove_repeated_candidates(result.texts);
  return result;
}

// The paths of `file:` URLs; any other URL names no local path.
FoldedTexts url_paths(AnalysisState& state, const FoldedTexts& urls) {
  FoldedTexts result{{}, urls.unknown};
  for (const std::string& url : urls.texts) {
    std::vector<std::string> paths = file_url_paths(url);
    result.unknown = result.unknown || paths.empty();
    for (std::string& path : paths) {
      if (!add_text(state, result, std::move(path))) return unknown_texts();
    }
  }
  remove_repeated_candidates(result.texts);
  return result;
}

// Only path objects have a parent; os.path.dirname keeps posixpath's rule.
FoldedTexts fold_parent(AnalysisState& state, const python::Node& object, std::uint64_t depth) {
  return map_texts(state, fold_texts(state, object, depth + 1),
                   [](const std::string& text) { return pathlib_parent_text(text); });
}

// with_name, with_stem and with_suffix with a literal argument.
std::optional<FoldedTexts> fold_renaming(AnalysisState& state, const python::Call& call, const AttributeRead& method,
                                         std::uint64_t depth) {
  using Rename = std::optional<std::string> (*)(std::string_view, std::string_view);
  Rename rename = nullptr;
  if (method.attr == "with_name") rename = pathlib_with_name_text;
  if (method.attr == "with_stem") rename = pathlib_with_stem_text;
  if (method.attr == "with_suffix") rename = pathlib_with_suffix_text;
  if (rename == nullptr) return std::nullopt;
  if (call.args().size() != 1) return unknown_texts();
  const auto part = string_literal_value(*call.args()[0]);
  if (!part) return unknown_texts();
  return map_optional_texts(state, fold_texts(state, *method.object, depth + 1),
                            [&](const std::string& text) { return rename(text, *part); });
}

// The path a class makes from the arguments from `first` on, as pathlib's
// constructor does; unknown for a class that may make it otherwise.
FoldedTexts fold_construction(AnalysisState& state, PathClassKind kind, const python::Call& call, std::size_t first,
                              std::uint64_t depth) {
  if (kind != PathClassKind::Plain || call.args().size() < first) return unknown_texts();
  std::vector<FoldedTexts> parts = fold_arguments(state, call, depth);
  parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(first));
  return parts.empty() ? single_text(state, ".") : joined_paths(state, parts);
}

// Methods that make a path from their arguments: p.with_segments(...) makes
// one of p's class, and P.__new__(P, ...) one of P.
std::optional<FoldedTexts> fold_making_method(AnalysisState& state, const python::Call& call,
                                              const AttributeRead& method, std::uint64_t depth) {
  if (method.attr == "with_segments") {
    if (!is_path_object(state, *method.object, depth + 1)) return std::nullopt;
    const PathClassKind kind = state.custom_classes ? PathClassKind::Custom : PathClassKind::Plain;
    return fold_construction(state, kind, call, 0, depth);
  }
  if (method.attr != "__new__" || call.args().empty()) return std::nullopt;
  const PathClassKind maker = path_class(state, *method.object, depth);
  if (maker == PathClassKind::None) return std::nullopt;
  return fold_construction(state, std::max(maker, path_class(state, *call.args()[0], depth)), call, 1, depth);
}

// A Gio.File's methods that give another file (a copy, a child, the parent)
// and a Vfs's that give the file of a path or URL.
std::optional<FoldedTexts> fold_gio_file_method(AnalysisState& state, const python::Call& call,
                                                const AttributeRead& method, std::uint64_t depth) {
  const std::string_view attr = method.attr;
  const auto& args = call.args();
  if (attr == "dup" && args.empty()) return fold_texts(state, *method.object, depth + 1);
  if (attr == "get_parent" && args.empty()) return fold_parent(state, *method.object, depth);
  if ((attr == "get_child" || attr == "resolve_relative_path") && args.size() == 1) {
    const std::array<FoldedTexts, 2> parts = {fold_texts(state, *method.object, depth + 1),
                                              fold_texts(state, *args[0], depth + 1)};
    return joined_paths(state, parts);
  }
  if (attr == "get_file_for_path" && args.size() == 1) return fold_texts(state, *args[0], depth + 1);
  if (attr == "get_file_for_uri" && args.size() == 1) {
    return url_paths(state, fold_texts(state, *args[0], depth + 1));
  }
  return std::nullopt;
}

// Methods of a path object that keep or extend a folded path.
std::optional<FoldedTexts> fold_method_call(AnalysisState& state, const python::Call& call, const AttributeRead& method,
                                            std::uint64_t depth) {
  const std::string_view attr = method.attr;
  if (attr == "__truediv__" || attr == "__rtruediv__") {
    if (call.args().size() != 1) return unknown_texts();
    std::array<FoldedTexts, 2> parts = {fold_texts(state, *method.object, depth + 1),
                                        fold_texts(state, *call.args()[0], depth + 1)};
    if (attr == "__rtruediv__") std::swap(parts[0], parts[1]);
    return joined_paths(state, parts);
  }
  if (auto renamed = fold_renaming(state, call, method, depth)) return renamed;
  if (auto made = fold_making_method(state, call, method, depth)) return made;
  if ((attr == "resolve" || attr == "absolute" || attr == "expanduser") && call.args().empty()) {
    const FoldedTexts object = fold_texts(state, *method.object, depth + 1);
    if (attr != "expanduser") return object;
    return expanded_texts(state, object);
  }
  if (auto gio = fold_gio_file_method(state, call, method, depth)) return gio;
  if (attr == "joinpath") {
    std::vector<FoldedTexts> parts = fold_arguments(state, call, depth);
    parts.insert(parts.begin(), fold_texts(state, *method.object, depth + 1));
    return joined_paths(state, parts);
  }
  return std::nullopt;
}

// A call of a known path function.
FoldedTexts fold_known_function(AnalysisState& state, const python::Call& call, PathFunction function,
                                std::uint64_t depth) {
  if (function == PathFunction::PathHome) return expanded_texts(state, FoldedTexts{{"~"}, false});
  const std::vector<FoldedTexts> arguments = fold_arguments(state, call, depth);
  switch (function) {
    case PathFunction::PathClass: return arguments.empty() ? single_text(state, ".") : joined_paths(state, arguments);
    case PathFunction::Join: return arguments.empty() ? unknown_texts() : joined_paths(state, arguments);
    default: break;
  }
  if (arguments.size() != 1) return unknown_texts();
  const FoldedTexts& argument = arguments.front();
  switch (function) {
    case PathFunction::Identity: return argument;
    case PathFunction::Dirname:
      return map_texts(state, argument, [](const std::string& text) { return dirname_text(text); });
    case PathFunction::Normpath:
      return map_texts(state, argument, [](const std::string& text) { return normalize_path_text(text); });
    case PathFunction::Expanduser: return expanded_texts(state, argument);
    case PathFunction::ToFileUrl:
      return map_texts(state, argument, [](const std::string& text) { return file_url_of_path(text); });
    case PathFunction::FromFileUrl: return url_paths(state, argument);
    default: return unknown_texts();
  }
}

// A call whose callee may be each of the candidates: what each gives, joined.
// A candidate that is no known path function gives something unknown.
FoldedTexts fold_function_call(AnalysisState& state, const python::Call& call, const CandidateList& callees,
                               std::uint64_t depth) {
  FoldedTexts result{{}, callees.empty()};
  for (const std::string& callee : callees) {
    const auto known = classify_path_function(canonical_module_name(callee));
    FoldedTexts more = known ? fold_known_function(state, call, *known, depth) : unknown_texts();
    result.unknown = result.unknown || more.unknown;
    append_candidates(result.texts, std::move(more.texts));
  }
  remove_repeated_candidates(result.texts);
  return result;
}

// The callee's candidates with `.__call__` taken off. Under a star import a
// free callee name is also itself (a builtin) when the module does not bind
// it; no builtin but str folds a path, so that candidate is left out and the
// star-imported name alone decides (from pathlib import * gives Path).
CandidateList callee_candidates(AnalysisState& state, const python::Node& callee) {
  // The same name reached twice (os imported twice) is still one function.
  CandidateList candidates = all_callee_names(state, callee);
  const auto* name = python::node_cast<python::Name>(&callee);
  if (name != nullptr && !state.star_imports.empty() && !state.binding_counts.contains(binding_key(state, *name))) {
    std::erase(candidates, name->id);
  }
  return candidates;
}

constexpr std::string_view TEMPORARY_DIRECTORY_MAKERS[] = {"tempfile.mkdtemp", "tempfile.TemporaryDirectory"};
constexpr std::string_view TEMPORARY_DIRECTORY_MEMBERS[] = {"mkdtemp", "TemporaryDirectory"};
constexpr std::string_view TEMPORARY_FILE_MAKERS[] = {"tempfile.mkstemp"};
constexpr std::string_view TEMPORARY_FILE_MEMBERS[] = {"mkstemp"};
constexpr std::string_view NUMBER_FUNCTIONS[] = {"len", "int"};

// Whether there are candidates and each is one of `names`.
template <std::size_t N>
bool all_among(const CandidateList& candidates, const std::string_view (&names)[N]) {
  return !candidates.empty() && std::all_of(candidates.begin(), candidates.end(), [&names](const std::string& name) {
    return std::find(std::begin(names), std::end(names), canonical_module_name(name)) != std::end(names);
  });
}

// A literal prefix or suffix of a temporary name: none when it holds a
// separator or "..", which may lead the name out of its directory.
std::optional<std::string> name_affix(const python::Node* affix, std::string_view missing) {
  if (affix == nullptr) return std::string(missing);
  auto text = string_literal_value(*affix);
  if (!text || text->find('/') != std::string::npos || text->find("..") != std::string::npos) return std::nullopt;
  return text;
}

// tempfile.mkdtemp(...) and the name that `with TemporaryDirectory(...) as d`
// binds: a directory in `dir` named prefix, random letters, digits and
// underscores, and suffix. tempfile.mkstemp takes the same first three
// arguments and names its file so.
FoldedTexts fold_temporary_directory(AnalysisState& state, const python::Call& call, std::uint64_t depth) {
  const auto unpacked = [](const python::Node* node) { return node->kind == python::NodeKind::Starred; };
  const auto& args = call.args();
  if (std::any_of(args.begin(), args.end(), unpacked) ||
      std::any_of(call.keywords().begin(), call.keywords().end(),
                  [](const python::Keyword* keyword) { return keyword->arg == nullptr; })) {
    return unknown_texts();
  }
  const auto argument = [&call, &args](std::size_t index, std::string_view keyword) -> const python::Node* {
    if (index < args.size()) return args[index];
    for (const python::Keyword* given : call.keywords()) {
      if (given->arg->id == keyword) return given->value;
    }
    return nullptr;
  };
  const python::Node* directory = argument(2, "dir");
  const auto suffix = name_affix(argument(0, "suffix"), "");
  const auto prefix = name_affix(argument(1, "prefix"), "tmp");
  if (directory == nullptr || !suffix || !prefix) return unknown_texts();
  return map_texts(state, fold_texts(state, *directory, depth + 1), [&](const std::string& text) {
    const std::array<std::string, 2> parts = {text, *prefix + NAME_PART + *suffix};
    return join_path_text(parts);
  });
}

// The pair tempfile.mkstemp(...) returns holds a descriptor and the file's
// path; an element of it is taken for the path (the descriptor opens the same
// file).
std::optional<FoldedTexts> fold_temporary_file(AnalysisState& state, const python::Node& value, std::uint64_t depth) {
  const auto* call = python::node_cast<python::Call>(&value);
  if (call == nullptr) return std::nullopt;
  const python::Node& callee = effective_callee(state, *call->func);
  if (!all_among(callee_names(state, callee, TEMPORARY_FILE_MEMBERS), TEMPORARY_FILE_MAKERS)) return std::nullopt;
  return fold_temporary_directory(state, *call, depth);
}

// The work directory read from the environment, and the default given for
// it when there is one.
std::optional<FoldedTexts> fold_environment_read(AnalysisState& state, const python::Node& expr, std::uint64_t depth) {
  const auto read = work_dir_from_environment(state, expr);
  if (!read) return std::nullopt;
  FoldedTexts result = single_text(state, read->work_dir);
  if (read->default_value != nullptr) {
    FoldedTexts more = fold_texts(state, *read->default_value, depth + 1);
    result.unknown = result.unknown || more.unknown;
    append_candidates(result.texts, std::move(more.texts));
    remove_repeated_candidates(result.texts);
  }
  return result;
}

FoldedTexts fold_call(AnalysisState& state, const python::Call& call, std::uint64_t depth) {
  // 'note_%s.txt' % name.lower(), '.'.join([...]): str's own operations.
  if (auto text = fold_text_operation(state, call, depth, fold_path_texts)) return std::move(*text);
  if (auto from_environment = fold_environment_read(state, call, depth)) return std::move(*from_environment);
  const python::Node& callee = effective_callee(state, *call.func);
  // Only a callee whose form may end in a maker's name is resolved here.
  if (all_among(callee_names(state, callee, TEMPORARY_DIRECTORY_MEMBERS), TEMPORARY_DIRECTORY_MAKERS)) {
    return fold_temporary_directory(state, call, depth);
  }
  if (!call.keywords().empty()) return unknown_texts();
  if (const auto read = read_attribute(state, call)) {  // getattr(p, 'parent')
    if (read->attr != "parent") return unknown_texts();
    return fold_parent(state, *read->object, depth);
  }
  const CandidateList candidates = callee_candidates(state, callee);
  if (all_among(candidates, NUMBER_FUNCTIONS)) return single_text(state, NAME_PART);
  if (const auto method = read_attribute(state, callee)) {
    if (auto folded = fold_method_call(state, call, *method, depth)) return std::move(*folded);
  }
  if (std::none_of(candidates.begin(), candidates.end(), [](const std::string& candidate) {
        return classify_path_function(canonical_module_name(candidate)).has_value();
      })) {
    // A class statement with a path base, p.__class__ or type(p).
    const PathClassKind kind = path_class(state, callee, depth);
    if (kind != PathClassKind::None) return fold_construction(state, kind, call, 0, depth);
  }
  return fold_function_call(state, call, candidates, depth);
}

// A literal integer index, negative ones included.
std::optional<std::int64_t> literal_index(const python::Node& slice) {
  const python::Node* value = &slice;
  const auto* negated = python::node_cast<python::UnaryOp>(value);
  if (negated != nullptr && negated->op == python::UnaryOperator::USub) value = negated->operand;
  const auto* constant = python::node_cast<python::Constant>(value);
  if (constant == nullptr || constant->value_kind != python::ConstantKind::Int || constant->int_too_large ||
      constant->int_value > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  const auto index = static_cast<std::int64_t>(constant->int_value);
  return negated != nullptr ? -index : index;
}

// p.parents[i] with a literal i.
FoldedTexts fold_subscript(AnalysisState& state, const python::Subscript& subscript, std::uint64_t depth) {
  if (auto from_environment = fold_environment_read(state, subscript, depth)) return std::move(*from_environment);
  const auto parents = read_attribute(state, *subscript.value);
  if (!parents || parents->attr != "parents") return unknown_texts();
  const auto index = literal_index(*subscript.slice);
  if (!index) return unknown_texts();
  return map_optional_texts(state, fold_texts(state, *parents->object, depth + 1),
                            [&](const std::string& text) { return pathlib_parents_text(text, *index); });
}

// Every text of every value the expression may have (a walrus, a
// conditional or boolean expression).
FoldedTexts fold_alternatives(AnalysisState& state, const python::Node& expr, std::uint64_t depth) {
  FoldedTexts result;
  for_each_alternative(expr, [&](const python::Node& value) {
    FoldedTexts more = fold_texts(state, value, depth + 1);
    result.unknown = result.unknown || more.unknown;
    append_candidates(result.texts, std::move(more.texts));
    return !state.overflow;
  });
  if (state.overflow) return unknown_texts();
  remove_repeated_candidates(result.texts);
  return result;
}

}  // namespace

namespace {

FoldedTexts fold_texts(AnalysisState& state, const python::Node& expr, std::uint64_t depth) {
  if (depth >= MAX_FOLD_DEPTH) {
    ++state.incomplete_folds;
    return unknown_texts();
  }
  if (!take_unit(state)) return unknown_texts();
  switch (expr.kind) {
    case python::NodeKind::Constant: return fold_literal(state, static_cast<const python::Constant&>(expr));
    case python::NodeKind::JoinedStr:
      return fold_joined_string(state, static_cast<const python::JoinedStr&>(expr), depth);
    case python::NodeKind::Name: {
      // A module's constant (from os import devnull) is that text.
      if (const auto constant = path_constant(state, expr)) return single_text(state, std::string(*constant));
      return fold_name(state, binding_key(state, static_cast<const python::Name&>(expr)), depth);
    }
    case python::NodeKind::BinOp: return fold_binary(state, static_cast<const python::BinOp&>(expr), depth);
    case python::NodeKind::Attribute: {
      const auto& attribute = static_cast<const python::Attribute&>(expr);
      if (const auto constant = path_constant(state, expr)) return single_text(state, std::string(*constant));
      if (const auto member = stored_member(state, expr, depth)) return fold_name(state, *member, depth);
      if (attribute.attr->id != "parent") return unknown_texts();
      return fold_parent(state, *attribute.value, depth);
    }
    case python::NodeKind::Call: return fold_call(state, static_cast<const python::Call&>(expr), depth);
    case python::NodeKind::Subscript: return fold_subscript(state, static_cast<const python::Subscript&>(expr), depth);
    case python::NodeKind::NamedExpr:
    case python::NodeKind::IfExp:
    case python::NodeKind::BoolOp: return fold_alternatives(state, expr, depth);
    default: return unknown_texts();
  }
}

}  // namespace

FoldedTexts fold_path_texts(AnalysisState& state, const python::Node& expr, std::uint64_t depth) {
  FoldedTexts folded = fold_texts(state, expr, depth);
  const auto marked = [](const std::string& text) { return text.find(NAME_PART_MARK) != std::string::npos; };
  if (std::erase_if(folded.texts, marked) > 0) folded.unknown = true;
  return folded;
}

FoldedTexts fold_target_texts(AnalysisState& state, const python::Node& expr) { return fold_texts(state, expr, 0); }

std::optional<std::string> fold_path(AnalysisState& state, const python::Node& expr, std::uint64_t depth) {
  FoldedTexts folded = fold_path_texts(state, expr, depth);
  if (folded.unknown || folded.texts.size() != 1) return std::nullopt;
  return std::move(folded.texts.front());
}

std::optional<std::string> expand_user_home(AnalysisState& state, std::string_view text) {
  // A user's name with a part not known names no one the lookup can ask for.
  if (text.starts_with('~') && text.substr(0, text.find('/')).find(NAME_PART_MARK) != std::string_view::npos) {
    return std::nullopt;
  }
  bool beyond_lookups = false;
  const UserHomeLookup lookup = [&state, &beyond_lookups](std::string_view user) -> std::optional<std::string> {
    if (const auto known = state.user_homes.find(std::string(user)); known != state.user_homes.end()) {
      return known->second;
    }
    if (state.user_homes.size() >= MAX_USER_LOOKUPS) {
      beyond_lookups = true;
      return std::nullopt;
    }
    if (!take_containment(state, USER_LOOKUP_COST)) return std::nullopt;
    std::optional<std::string> directory = user_home_directory(user);
    state.user_homes.emplace(user, directory);
    return directory;
  };
  std::string expanded = expand_home(state.home, text, lookup);
  if (beyond_lookups) return std::nullopt;
  return expanded;
}
