#include "security/fold_path.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "security/attribute_reads.h"
#include "security/file_urls.h"
#include "security/name_classification.h"
#include "security/name_resolution.h"
#include "security/path_constants.h"
#include "security/path_objects.h"
#include "security/path_text.h"
#include "security/string_literal.h"
#include "security/text_operations.h"
#include "security/user_home.h"
#include "security/value_alternatives.h"

namespace {

FoldedTexts unknown_texts() { return FoldedTexts{{}, true}; }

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

// The texts `make` builds from every combination of one text of each part,
// each once; unknown when some part may be unknown.
template <typename Make>
FoldedTexts combine_texts(AnalysisState& state, std::span<const FoldedTexts> parts, Make make) {
  FoldedTexts result;
  for (const FoldedTexts& part : parts) {
    result.unknown = result.unknown || part.unknown;
    if (part.texts.empty()) return result;
  }
  // An odometer over the parts' texts: every combination once.
  std::vector<std::size_t> chosen(parts.size(), 0);
  std::vector<std::string> texts(parts.size());
  while (true) {
    for (std::size_t i = 0; i < parts.size(); ++i) texts[i] = parts[i].texts[chosen[i]];
    if (!add_text(state, result, make(std::span<const std::string>(texts)))) return unknown_texts();
    std::size_t i = parts.size();
    while (i > 0 && ++chosen[i - 1] == parts[i - 1].texts.size()) chosen[--i] = 0;
    if (i == 0) break;
  }
  remove_repeated_candidates(result.texts);
  return result;
}

FoldedTexts concatenated(AnalysisState& state, std::span<const FoldedTexts> parts) {
  return combine_texts(state, parts, [](std::span<const std::string> texts) {
    std::string joined;
    for (const std::string& text : texts) joined.append(text);
    return joined;
  });
}

FoldedTexts joined_paths(AnalysisState& state, std::span<const FoldedTexts> parts) {
  return combine_texts(state, parts, [](std::span<const std::string> texts) { return join_path_text(texts); });
}

FoldedTexts single_text(AnalysisState& state, std::string text) {
  FoldedTexts result;
  if (!add_text(state, result, std::move(text))) return unknown_texts();
  return result;
}

// Text and bytes literals alike: open(b'/etc/x', 'w') writes /etc/x.
FoldedTexts fold_literal(AnalysisState& state, const python::Constant& constant) {
  if (constant.value_kind != python::ConstantKind::Str && constant.value_kind != python::ConstantKind::Bytes) {
    return unknown_texts();
  }
  return single_text(state, constant.string_value());
}

FoldedTexts fold_replacement_field(AnalysisState& state, const python::FormattedValue& field, std::uint64_t depth) {
  if (field.conversion != python::NO_CONVERSION || field.format_spec != nullptr || field.self_documenting) {
    return unknown_texts();
  }
  return fold_path_texts(state, *field.value, depth + 1);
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
  FoldedTexts directory = args.empty() ? single_text(state, ".") : fold_path_texts(state, *args[0], depth + 1);
  const std::array<FoldedTexts, 2> parts = {directory, single_text(state, walk ? "**" : "*")};
  FoldedTexts below = joined_paths(state, parts);
  if (!walk) return below;
  append_candidates(directory.texts, std::move(below.texts));
  directory.unknown = directory.unknown || below.unknown;
  return directory;
}

// The texts of an element of what a loop iterates: of a path iterator, the
// directory's texts joined with the pattern (iterdir: any child, "*"; rglob:
// below any depth, "**/"); of anything else, unknown.
FoldedTexts fold_element(AnalysisState& state, const python::Node& iterable, std::uint64_t depth) {
  if (auto listed = fold_directory_entry(state, iterable, depth)) return std::move(*listed);
  const auto iteration = path_iteration(state, iterable);
  if (!iteration || !is_path_object(state, *iteration->method.object, depth + 1)) return unknown_texts();
  const auto& args = iteration->call->args();
  std::optional<std::string> pattern = "*";
  if (iteration->method.attr != "iterdir") pattern = args.size() == 1 ? string_literal_value(*args[0]) : std::nullopt;
  if (!pattern) return unknown_texts();
  if (iteration->method.attr == "rglob") pattern->insert(0, "**/");
  const std::array<FoldedTexts, 2> parts = {fold_path_texts(state, *iteration->method.object, depth + 1),
                                            single_text(state, std::move(*pattern))};
  return joined_paths(state, parts);
}

// The texts of every value the script assigns the name, and unknown when it
// is also bound otherwise (a parameter, a loop, an import, a star import of
// a module the guard judges) or not bound at all. QVT_WORK_DIR is the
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
  result.unknown =
      count->second > assignments + loops || (!state.star_imports.empty() && !bound_by_plain_import(state, name));
  if (assignments + loops == 0) return result;
  const auto add = [&](FoldedTexts more) {
    result.unknown = result.unknown || more.unknown;
    append_candidates(result.texts, std::move(more.texts));
  };
  state.folding.push_back(name);
  for (std::size_t i = 0; i < assignments && !state.overflow; ++i) {
    add(fold_path_texts(state, *assigned->second[i], depth + 1));
  }
  for (std::size_t i = 0; i < loops && !state.overflow; ++i) add(fold_element(state, *iterated->second[i], depth));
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
  const std::array<FoldedTexts, 2> parts = {fold_path_texts(state, *binary.left, depth + 1),
                                            fold_path_texts(state, *binary.right, depth + 1)};
  return binary.op == python::Operator::Add ? concatenated(state, parts) : joined_paths(state, parts);
}

// The texts of every positional argument.
std::vector<FoldedTexts> fold_arguments(AnalysisState& state, const python::Call& call, std::uint64_t depth) {
  std::vector<FoldedTexts> arguments;
  arguments.reserve(call.args().size());
  for (const python::Node* argument : call.args()) arguments.push_back(fold_path_texts(state, *argument, depth + 1));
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
  return map_texts(state, fold_path_texts(state, object, depth + 1),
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
  return map_optional_texts(state, fold_path_texts(state, *method.object, depth + 1),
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
  if (attr == "dup" && args.empty()) return fold_path_texts(state, *method.object, depth + 1);
  if (attr == "get_parent" && args.empty()) return fold_parent(state, *method.object, depth);
  if ((attr == "get_child" || attr == "resolve_relative_path") && args.size() == 1) {
    const std::array<FoldedTexts, 2> parts = {fold_path_texts(state, *method.object, depth + 1),
                                              fold_path_texts(state, *args[0], depth + 1)};
    return joined_paths(state, parts);
  }
  if (attr == "get_file_for_path" && args.size() == 1) return fold_path_texts(state, *args[0], depth + 1);
  if (attr == "get_file_for_uri" && args.size() == 1) {
    return url_paths(state, fold_path_texts(state, *args[0], depth + 1));
  }
  return std::nullopt;
}

// Methods of a path object that keep or extend a folded path.
std::optional<FoldedTexts> fold_method_call(AnalysisState& state, const python::Call& call, const AttributeRead& method,
                                            std::uint64_t depth) {
  const std::string_view attr = method.attr;
  if (attr == "__truediv__" || attr == "__rtruediv__") {
    if (call.args().size() != 1) return unknown_texts();
    std::array<FoldedTexts, 2> parts = {fold_path_texts(state, *method.object, depth + 1),
                                        fold_path_texts(state, *call.args()[0], depth + 1)};
    if (attr == "__rtruediv__") std::swap(parts[0], parts[1]);
    return joined_paths(state, parts);
  }
  if (auto renamed = fold_renaming(state, call, method, depth)) return renamed;
  if (auto made = fold_making_method(state, call, method, depth)) return made;
  if ((attr == "resolve" || attr == "absolute" || attr == "expanduser") && call.args().empty()) {
    const FoldedTexts object = fold_path_texts(state, *method.object, depth + 1);
    if (attr != "expanduser") return object;
    return expanded_texts(state, object);
  }
  if (auto gio = fold_gio_file_method(state, call, method, depth)) return gio;
  if (attr == "joinpath") {
    std::vector<FoldedTexts> parts = fold_arguments(state, call, depth);
    parts.insert(parts.begin(), fold_path_texts(state, *method.object, depth + 1));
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

FoldedTexts fold_call(AnalysisState& state, const python::Call& call, std::uint64_t depth) {
  // 'note_%s.txt' % name.lower(), '.'.join([...]): str's own operations.
  if (auto text = fold_text_operation(state, call, depth, fold_path_texts)) return std::move(*text);
  if (!call.keywords().empty()) return unknown_texts();
  if (const auto read = read_attribute(state, call)) {  // getattr(p, 'parent')
    if (read->attr != "parent") return unknown_texts();
    return fold_parent(state, *read->object, depth);
  }
  const python::Node& callee = effective_callee(state, *call.func);
  const CandidateList candidates = callee_candidates(state, callee);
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
  const auto parents = read_attribute(state, *subscript.value);
  if (!parents || parents->attr != "parents") return unknown_texts();
  const auto index = literal_index(*subscript.slice);
  if (!index) return unknown_texts();
  return map_optional_texts(state, fold_path_texts(state, *parents->object, depth + 1),
                            [&](const std::string& text) { return pathlib_parents_text(text, *index); });
}

// Every text of every value the expression may have (a walrus, a
// conditional or boolean expression).
FoldedTexts fold_alternatives(AnalysisState& state, const python::Node& expr, std::uint64_t depth) {
  FoldedTexts result;
  for_each_alternative(expr, [&](const python::Node& value) {
    FoldedTexts more = fold_path_texts(state, value, depth + 1);
    result.unknown = result.unknown || more.unknown;
    append_candidates(result.texts, std::move(more.texts));
    return !state.overflow;
  });
  if (state.overflow) return unknown_texts();
  remove_repeated_candidates(result.texts);
  return result;
}

}  // namespace

FoldedTexts fold_path_texts(AnalysisState& state, const python::Node& expr, std::uint64_t depth) {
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

std::optional<std::string> fold_path(AnalysisState& state, const python::Node& expr, std::uint64_t depth) {
  FoldedTexts folded = fold_path_texts(state, expr, depth);
  if (folded.unknown || folded.texts.size() != 1) return std::nullopt;
  return std::move(folded.texts.front());
}

std::optional<std::string> expand_user_home(AnalysisState& state, std::string_view text) {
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
