#include "security/checks/open_flags.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "python/flatten.h"
#include "security/paths/fold_path.h"
#include "security/resolution/flag_values.h"
#include "security/resolution/name_resolution.h"
#include "security/tables/name_classification.h"
#include "security/tables/open_flag_constants.h"

namespace {

constexpr std::string_view OS_MODULE = "os";
constexpr std::string_view FLAG_PREFIX = "O_";
constexpr std::string_view INT = "int";

const FlagValues UNKNOWN_VALUE = {FlagValue::unknown()};

FlagValues constant_named(std::string_view name) {
  if (const auto value = os_open_flag_value(name)) return {FlagValue::known(*value)};
  return UNKNOWN_VALUE;
}

// A flag reached by name: a write flag under any module, another O_ constant
// of os (or a bare one, as after `from os import *`); anything else unknown.
FlagValues flag_name_values(std::string_view resolved) {
  const std::string name = canonical_module_name(resolved);
  const std::size_t dot = name.rfind('.');
  const std::string_view last =
      dot == std::string::npos ? std::string_view(name) : std::string_view(name).substr(dot + 1);
  const bool os_constant = dot == std::string::npos || std::string_view(name).substr(0, dot) == OS_MODULE;
  if (is_write_flag_name(last) || (os_constant && last.starts_with(FLAG_PREFIX))) return constant_named(last);
  return UNKNOWN_VALUE;
}

FlagValues names_values(const CandidateList& candidates) {
  if (candidates.empty()) return UNKNOWN_VALUE;
  FlagValues values;
  for (const std::string& candidate : candidates) {
    const FlagValues more = flag_name_values(candidate);
    values.insert(values.end(), more.begin(), more.end());
  }
  normalise(values);
  return values;
}

FlagValues constant_values(const python::Constant& constant) {
  switch (constant.value_kind) {
    case python::ConstantKind::True: return {FlagValue::known(1)};
    case python::ConstantKind::False: return {FlagValue::known(0)};
    case python::ConstantKind::Int: {
      constexpr auto LARGEST = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      const bool fits = !constant.int_too_large && constant.int_value <= LARGEST;
      return {fits ? FlagValue::known(static_cast<std::int64_t>(constant.int_value)) : FlagValue::unknown()};
    }
    case python::ConstantKind::None: return {FlagValue::not_integer(false)};
    case python::ConstantKind::Ellipsis: return {FlagValue::not_integer(true)};
    case python::ConstantKind::Str:
    case python::ConstantKind::Bytes: return {FlagValue::not_integer(!constant.string_value().empty())};
    default: return {FlagValue::not_integer(std::nullopt)};  // a float or a complex number
  }
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// int(text) as Python reads a text of ASCII characters: blanks around, a sign,
// decimal digits with single underscores between them. A text it refuses
// raises, which gives no value; one with other characters (Python also reads
// other scripts' digits) is unknown.
FlagValues int_of_text(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return UNKNOWN_VALUE;
  }
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  constexpr std::uint64_t LARGEST = std::numeric_limits<std::int64_t>::max();
  std::uint64_t value = 0;
  bool digit_before = false;
  for (const char c : text) {
    if (c == '_' && digit_before) {
      digit_before = false;
      continue;
    }
    if (c < '0' || c > '9') return {};
    digit_before = true;
    if (value > (LARGEST - static_cast<std::uint64_t>(c - '0')) / 10) return UNKNOWN_VALUE;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (!digit_before) return {};
  const auto magnitude = static_cast<std::int64_t>(value);
  return {FlagValue::known(negative ? -magnitude : magnitude)};
}

// int(x) of a float literal, read from its source text: its integer part.
FlagValues int_of_float(std::string_view source) {
  std::string digits;
  for (const char c : source) {
    if (c != '_') digits.push_back(c);
  }
  char* end = nullptr;
  const double value = std::strtod(digits.c_str(), &end);
  constexpr double LIMIT = 9.2e18;
  if (end != digits.c_str() + digits.size() || !std::isfinite(value) || std::fabs(value) >= LIMIT) {
    return UNKNOWN_VALUE;
  }
  return {FlagValue::known(static_cast<std::int64_t>(std::trunc(value)))};
}

// Where the value cannot be computed, the expression's text decides: a write
// flag's name or an integer literal with a write bit anywhere in it, or in a
// value the script assigns a name in it, makes the call a write, as a value
// built from them most likely keeps that bit. Each name is read once.
bool mentions_write_flag(AnalysisState& state, const python::Node& flags) {
  std::vector<const python::Node*> pending{&flags};
  BindingKeySet seen;
  while (!pending.empty()) {
    const python::Node* expression = pending.back();
    pending.pop_back();
    for (const python::FlatNode& entry : python::flatten_nodes(*expression)) {
      if (!take_unit(state)) return false;
      if (const auto* name = python::node_cast<python::Name>(entry.node)) {
        if (is_write_flag_name(name->id)) return true;
        const BindingKey key = binding_key(state, *name);
        const auto assigned = state.assignments.find(key);
        if (assigned != state.assignments.end() && seen.insert(key).second) {
          pending.insert(pending.end(), assigned->second.begin(), assigned->second.end());
        }
      }
      const auto* attribute = python::node_cast<python::Attribute>(entry.node);
      if (attribute != nullptr && is_write_flag_name(attribute->attr->id)) return true;
      const auto* constant = python::node_cast<python::Constant>(entry.node);
      if (constant != nullptr && constant->value_kind == python::ConstantKind::Int && !constant->int_too_large &&
          (constant->int_value & static_cast<std::uint64_t>(WRITE_FLAG_BITS)) != 0) {
        return true;
      }
    }
  }
  return false;
}

// How a node's value comes from the values of its operands.
enum class Combine { Binary, Unary, Compare, BoolOp, Union, Same, Integer };

// Values of names found during one decision, also those that depend on the
// path that reached them: each name is followed once per decision.
using NameValues = BindingTable<FlagValues>;

class FlagsWalk {
 public:
  FlagsWalk(AnalysisState& state, std::uint64_t depth, VisitingList& visiting, std::size_t& cycle_floor,
            NameValues& found)
      : state_(state), depth_(depth), visiting_(visiting), cycle_floor_(cycle_floor), found_(found) {}

  // Post-order over the expression without recursion, so a long chain of
  // `|` costs no call stack; names recurse, bounded by the folding depth.
  FlagValues evaluate(const python::Node& flags) {
    struct Frame {
      const python::Node* node;
      bool expanded;
      Combine combine;
      std::size_t operands;
    };
    std::vector<Frame> stack{{&flags, false, Combine::Same, 0}};
    std::vector<FlagValues> results;
    std::vector<const python::Node*> operands;
    while (!stack.empty() && !state_.overflow) {
      Frame& frame = stack.back();
      if (frame.expanded) {
        const std::span<FlagValues> values(results.end() - static_cast<std::ptrdiff_t>(frame.operands), results.end());
        FlagValues combined = combine(*frame.node, frame.combine, values);
        results.resize(results.size() - frame.operands);
        results.push_back(std::move(combined));
        stack.pop_back();
        continue;
      }
      operands.clear();
      if (!take_unit(state_)) break;
      const auto how = operands_of(*frame.node, operands);
      if (!how) {
        results.push_back(leaf_values(*frame.node));
        stack.pop_back();
        continue;
      }
      frame = {frame.node, true, *how, operands.size()};
      for (auto operand = operands.rbegin(); operand != operands.rend(); ++operand) {
        stack.push_back({*operand, false, Combine::Same, 0});
      }
    }
    if (state_.overflow || results.size() != 1) return UNKNOWN_VALUE;
    return std::move(results.back());
  }

 private:
  // The operands whose values make the node's, in order, and how; none for a
  // node whose values are found without operands.
  std::optional<Combine> operands_of(const python::Node& node, std::vector<const python::Node*>& operands) {
    switch (node.kind) {
      case python::NodeKind::BinOp: {
        const auto& operation = static_cast<const python::BinOp&>(node);
        operands = {operation.left, operation.right};
        return Combine::Binary;
      }
      case python::NodeKind::UnaryOp:
        operands = {static_cast<const python::UnaryOp&>(node).operand};
        return Combine::Unary;
      case python::NodeKind::Compare: {
        const auto& comparison = static_cast<const python::Compare&>(node);
        operands.push_back(comparison.left);
        operands.insert(operands.end(), comparison.comparators.begin(), comparison.comparators.end());
        return Combine::Compare;
      }
      case python::NodeKind::BoolOp: {
        const auto& values = static_cast<const python::BoolOp&>(node).values;
        operands.assign(values.begin(), values.end());
        return Combine::BoolOp;
      }
      case python::NodeKind::IfExp: {
        const auto& choice = static_cast<const python::IfExp&>(node);
        operands = {choice.body, choice.orelse};
        return Combine::Union;
      }
      case python::NodeKind::NamedExpr:
        operands = {static_cast<const python::NamedExpr&>(node).value};
        return Combine::Same;
      case python::NodeKind::Subscript:
        // {'r': O_RDONLY, 'w': O_WRONLY}[mode] is one of the display's values.
        if (!display_values(*static_cast<const python::Subscript&>(node).value, operands)) return std::nullopt;
        return Combine::Union;
      case python::NodeKind::Call: {
        const python::Node* argument = int_argument(static_cast<const python::Call&>(node));
        // int('577') and int(1.0) are computed from the literal itself.
        if (argument == nullptr || literal_int_values(*argument)) return std::nullopt;
        operands = {argument};
        return Combine::Integer;
      }
      default: return std::nullopt;
    }
  }

  // The values of a dictionary, list or tuple display, unless one is unpacked.
  static bool display_values(const python::Node& display, std::vector<const python::Node*>& values) {
    const python::NodeList<python::Node>* elements = nullptr;
    if (const auto* mapping = python::node_cast<python::Dict>(&display)) {
      if (std::find(mapping->keys.begin(), mapping->keys.end(), nullptr) != mapping->keys.end()) return false;
      elements = &mapping->values;
    } else if (const auto* list = python::node_cast<python::List>(&display)) {
      elements = &list->elts;
    } else if (const auto* tuple = python::node_cast<python::Tuple>(&display)) {
      elements = &tuple->elts;
    } else {
      return false;
    }
    const auto unpacked = [](const python::Node* element) { return element->kind == python::NodeKind::Starred; };
    if (std::any_of(elements->begin(), elements->end(), unpacked)) return false;
    values.assign(elements->begin(), elements->end());
    return true;
  }

  FlagValues combine(const python::Node& node, Combine how, std::span<FlagValues> values) {
    FlagValues result;
    switch (how) {
      case Combine::Binary: {
        const python::Operator op = static_cast<const python::BinOp&>(node).op;
        if (!charge_pairs(values[0].size() * values[1].size())) return UNKNOWN_VALUE;
        for (const FlagValue& left : values[0]) {
          for (const FlagValue& right : values[1]) apply_binary(op, left, right, result);
        }
        break;
      }
      case Combine::Unary:
        for (const FlagValue& operand : values[0])
          apply_unary(static_cast<const python::UnaryOp&>(node).op, operand, result);
        break;
      case Combine::Compare: {
        const auto& comparison = static_cast<const python::Compare&>(node);
        return compare_values(values, {comparison.ops, comparison.comparators.size()});
      }
      case Combine::BoolOp: return bool_op_values(static_cast<const python::BoolOp&>(node).op, values);
      case Combine::Union:
        for (FlagValues& part : values) result.insert(result.end(), part.begin(), part.end());
        break;
      case Combine::Same: return std::move(values[0]);
      case Combine::Integer:
        // int(x) of an integer is x; of a text or a float, some integer.
        for (const FlagValue& value : values[0]) {
          result.push_back(value.kind == FlagValue::Kind::NotInteger ? FlagValue::unknown() : value);
        }
        break;
    }
    normalise(result);
    return bounded(std::move(result));
  }

  // Too many possible values fail the analysis closed.
  FlagValues bounded(FlagValues values) {
    if (values.size() <= MAX_FLAG_ALTERNATIVES) return values;
    state_.overflow = true;
    return UNKNOWN_VALUE;
  }

  bool charge_pairs(std::size_t pairs) {
    for (std::size_t i = 0; i < pairs; ++i) {
      if (!take_unit(state_)) return false;
    }
    return true;
  }

  FlagValues leaf_values(const python::Node& node) {
    switch (node.kind) {
      case python::NodeKind::Constant: return constant_values(static_cast<const python::Constant&>(node));
      case python::NodeKind::Name: return name_values(static_cast<const python::Name&>(node));
      case python::NodeKind::Attribute: {
        const std::string_view attribute = static_cast<const python::Attribute&>(node).attr->id;
        if (is_write_flag_name(attribute)) return constant_named(attribute);
        return resolved_values(node);
      }
      // getattr(os, 'O_WRONLY'); any other call's result is unknown.
      case python::NodeKind::Call: {
        const python::Node* argument = int_argument(static_cast<const python::Call&>(node));
        if (argument != nullptr) {
          if (auto values = literal_int_values(*argument)) return std::move(*values);
        }
        return resolved_values(node);
      }
      default: return UNKNOWN_VALUE;
    }
  }

  // int() of a text, bytes or float literal.
  std::optional<FlagValues> literal_int_values(const python::Node& argument) const {
    const auto* constant = python::node_cast<python::Constant>(&argument);
    if (constant == nullptr) return std::nullopt;
    switch (constant->value_kind) {
      case python::ConstantKind::Str:
      case python::ConstantKind::Bytes: return int_of_text(constant->string_value());
      case python::ConstantKind::Float:
        if (argument.end <= argument.start || argument.end > state_.source.size()) return UNKNOWN_VALUE;
        return int_of_float(state_.source.substr(argument.start, argument.end - argument.start));
      default: return std::nullopt;
    }
  }

  FlagValues resolved_values(const python::Node& expr) {
    VisitingList resolution_visiting;
    return names_values(resolve_expr_names(state_, expr, 0, resolution_visiting));
  }

  // The argument of `int(x)` when the callee can only be the builtin int.
  const python::Node* int_argument(const python::Call& call) {
    if (call.args().size() != 1 || !call.keywords().empty()) return nullptr;
    if (call.args()[0]->kind == python::NodeKind::Starred) return nullptr;
    const auto* callee = python::node_cast<python::Name>(call.func);
    if (callee == nullptr || callee->id != INT) return nullptr;
    VisitingList resolution_visiting;
    const CandidateList callees = resolve_name_cached(state_, binding_key(state_, *callee), 0, resolution_visiting);
    const bool builtin = !callees.empty() && std::all_of(callees.begin(), callees.end(),
                                                         [](const std::string& name) { return name == INT; });
    return builtin ? call.args()[0] : nullptr;
  }

  // A name is what every binding of it may make it: its imports, its
  // assigned values, and unknown for any other binding (a parameter, a loop,
  // an augmented assignment) and for a cycle of assignments. A name's values
  // are kept for the whole analysis unless a cycle through a name further up,
  // or the depth limit, cut them short.
  FlagValues name_values(const python::Name& node) {
    if (is_write_flag_name(node.id)) return constant_named(node.id);
    const BindingKey name = binding_key(state_, node);
    const auto count = state_.binding_counts.find(name);
    if (count == state_.binding_counts.end()) return flag_name_values(node.id);
    if (const auto on_list = std::find(visiting_.begin(), visiting_.end(), name); on_list != visiting_.end()) {
      cycle_floor_ = std::min(cycle_floor_, static_cast<std::size_t>(on_list - visiting_.begin()));
      return UNKNOWN_VALUE;
    }
    if (const auto known = state_.flag_name_values.find(name); known != state_.flag_name_values.end()) {
      return known->second;
    }
    if (const auto known = found_.find(name); known != found_.end()) return known->second;
    const std::size_t position = visiting_.size();
    const std::size_t outer_floor = std::exchange(cycle_floor_, NO_CYCLE);
    FlagValues values = binding_values(name, count->second);
    if (!state_.overflow) (cycle_floor_ >= position ? state_.flag_name_values : found_).emplace(name, values);
    cycle_floor_ = std::min(outer_floor, cycle_floor_);
    return values;
  }

  FlagValues binding_values(const BindingKey& name, std::uint64_t bindings) {
    FlagValues values;
    std::uint64_t explained = 0;
    if (const auto origins = state_.imports.find(name); origins != state_.imports.end()) {
      for (const std::string& origin : origins->second) {
        const FlagValues more = flag_name_values(origin);
        values.insert(values.end(), more.begin(), more.end());
      }
      explained += origins->second.size();
    }
    if (const auto assigned = state_.assignments.find(name); assigned != state_.assignments.end()) {
      explained += assigned->second.size();
      if (depth_ + 1 >= MAX_FOLD_DEPTH) {
        // Deeper names are not followed; what is found here depends on the path.
        cycle_floor_ = 0;
        values.push_back(FlagValue::unknown());
      } else {
        visiting_.push_back(name);
        for (const python::Node* value : assigned->second) {
          if (state_.overflow) break;
          FlagsWalk inner(state_, depth_ + 1, visiting_, cycle_floor_, found_);
          const FlagValues more = inner.evaluate(*value);
          values.insert(values.end(), more.begin(), more.end());
        }
        visiting_.pop_back();
      }
    }
    if (bindings > explained) values.push_back(FlagValue::unknown());
    normalise(values);
    return bounded(std::move(values));
  }

  AnalysisState& state_;
  std::uint64_t depth_;
  VisitingList& visiting_;
  // The position on the visiting list of the outermost name that a cycle of
  // assignments (or the depth limit, as 0) led back to.
  std::size_t& cycle_floor_;
  NameValues& found_;
};

// Write when some possible value has a write bit (certainly set, for an
// unknown one); else unknown when some value is unknown; else read. A value
// that is no integer opens nothing: os.open raises TypeError.
FlagsVerdict verdict_of(const FlagValues& values) {
  FlagsVerdict verdict = FlagsVerdict::Read;
  for (const FlagValue& value : values) {
    if (value.kind == FlagValue::Kind::NotInteger) continue;
    if ((value.bits & WRITE_FLAG_BITS) != 0) return FlagsVerdict::Write;
    if (value.kind == FlagValue::Kind::Unknown) verdict = FlagsVerdict::Unknown;
  }
  return verdict;
}

}  // namespace

FlagsVerdict decide_open_flags(AnalysisState& state, const python::Node& flags) {
  VisitingList visiting;
  std::size_t cycle_floor = NO_CYCLE;
  NameValues found;
  FlagsWalk walk(state, 0, visiting, cycle_floor, found);
  const FlagsVerdict verdict = verdict_of(walk.evaluate(flags));
  if (verdict == FlagsVerdict::Unknown && mentions_write_flag(state, flags)) return FlagsVerdict::Write;
  return verdict;
}
