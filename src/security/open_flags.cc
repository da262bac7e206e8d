#include "security/open_flags.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "security/fold_path.h"
#include "security/name_classification.h"
#include "security/name_resolution.h"

namespace {

constexpr std::array<std::string_view, 5> WRITE_FLAG_NAMES = {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND"};
constexpr std::uint64_t WRITE_FLAG_BITS = 0x643;
constexpr std::uint64_t LARGE_INTEGER = std::uint64_t{1} << 63;

using Memo = std::unordered_map<const python::Node*, FlagsVerdict>;

FlagsVerdict join(FlagsVerdict a, FlagsVerdict b) { return std::max(a, b); }

bool is_write_flag_name(std::string_view name) {
  return std::find(WRITE_FLAG_NAMES.begin(), WRITE_FLAG_NAMES.end(), name) != WRITE_FLAG_NAMES.end();
}

// A flag reached by name: a write flag under any module, another O_ constant
// of os (or a bare one, as after `from os import *`), or something unknown.
FlagsVerdict flag_name_verdict(std::string_view resolved) {
  const std::string name = canonical_module_name(resolved);
  const std::size_t dot = name.rfind('.');
  const std::string_view last =
      dot == std::string::npos ? std::string_view(name) : std::string_view(name).substr(dot + 1);
  if (is_write_flag_name(last)) return FlagsVerdict::Write;
  const bool os_constant = dot == std::string::npos || std::string_view(name).substr(0, dot) == "os";
  return last.starts_with("O_") && os_constant ? FlagsVerdict::Read : FlagsVerdict::Unknown;
}

FlagsVerdict names_verdict(const CandidateList& candidates) {
  if (candidates.empty()) return FlagsVerdict::Unknown;
  FlagsVerdict verdict = FlagsVerdict::Read;
  for (const std::string& candidate : candidates) verdict = join(verdict, flag_name_verdict(candidate));
  return verdict;
}

FlagsVerdict constant_verdict(const python::Constant& constant) {
  // True is the integer 1 to os.open; other constants (False, None) open
  // nothing for writing.
  if (constant.value_kind == python::ConstantKind::True) return FlagsVerdict::Write;
  if (constant.value_kind != python::ConstantKind::Int) return FlagsVerdict::Read;
  const bool write =
      constant.int_too_large || (constant.int_value & WRITE_FLAG_BITS) != 0 || constant.int_value >= LARGE_INTEGER;
  return write ? FlagsVerdict::Write : FlagsVerdict::Read;
}

class FlagsWalk {
 public:
  FlagsWalk(AnalysisState& state, std::uint64_t depth, VisitingList& visiting)
      : state_(state), depth_(depth), visiting_(visiting) {}

  // Post-order over the expression without recursion, so a long chain of
  // `|` costs no call stack; names recurse, bounded by the folding depth.
  FlagsVerdict decide(const python::Node& flags) {
    struct Entry {
      const python::Node* node;
      bool expanded;
      std::optional<FlagsVerdict> own;
    };
    std::vector<Entry> stack{{&flags, false, std::nullopt}};
    std::vector<const python::Node*> children;
    while (!stack.empty()) {
      Entry& entry = stack.back();
      const python::Node* node = entry.node;
      if (entry.expanded) {
        // The operands of an operator, or the parts of a node whose own
        // value is unknown, were decided above it on the stack.
        FlagsVerdict verdict = entry.own.value_or(FlagsVerdict::Read);
        children.clear();
        joined_children(*node, children);
        for (const python::Node* child : children) verdict = join(verdict, lookup(child));
        stack.pop_back();
        remember(node, verdict);
        continue;
      }
      if (known(node)) {
        stack.pop_back();
        continue;
      }
      children.clear();
      const auto own = own_verdict(*node, children);
      if (own && children.empty()) {
        stack.pop_back();
        remember(node, *own);
        continue;
      }
      entry.expanded = true;
      entry.own = own;
      for (const python::Node* child : children) {
        if (!known(child)) stack.push_back({child, false, std::nullopt});
      }
    }
    return lookup(&flags);
  }

 private:
  // Results of a walk that follows no name further up are exact and kept for
  // the whole analysis; inside a followed name, a cycle cut short may leave
  // them incomplete, so they are kept for this walk only.
  bool top_level() const { return visiting_.empty(); }

  bool known(const python::Node* node) const { return state_.flags_memo.contains(node) || local_.contains(node); }

  FlagsVerdict lookup(const python::Node* node) const {
    if (const auto found = state_.flags_memo.find(node); found != state_.flags_memo.end()) return found->second;
    return local_.at(node);
  }

  void remember(const python::Node* node, FlagsVerdict verdict) {
    if (top_level() && !state_.overflow) {
      state_.flags_memo.emplace(node, verdict);
    } else {
      local_.emplace(node, verdict);
    }
  }

  // The nodes whose verdicts join a node's own: the two branches of a
  // conditional expression, every direct child otherwise.
  static void joined_children(const python::Node& node, std::vector<const python::Node*>& children) {
    if (const auto* choice = python::node_cast<python::IfExp>(&node)) {
      children.push_back(choice->body);
      children.push_back(choice->orelse);
      return;
    }
    python::append_children(node, children);
  }

  // The node's own verdict, with in `children` the nodes joined with it. An
  // operator has none of its own: it is the join of its operands.
  std::optional<FlagsVerdict> own_verdict(const python::Node& node, std::vector<const python::Node*>& children) {
    if (!take_unit(state_)) return FlagsVerdict::Unknown;
    switch (node.kind) {
      case python::NodeKind::Constant: return constant_verdict(static_cast<const python::Constant&>(node));
      case python::NodeKind::Name: return name_verdict(static_cast<const python::Name&>(node).id);
      case python::NodeKind::Attribute: {
        const auto& attribute = static_cast<const python::Attribute&>(node);
        if (is_write_flag_name(attribute.attr->id)) return FlagsVerdict::Write;
        return resolved_verdict(node);
      }
      case python::NodeKind::IfExp:
      case python::NodeKind::BinOp:
      case python::NodeKind::BoolOp:
      case python::NodeKind::UnaryOp: joined_children(node, children); return std::nullopt;
      case python::NodeKind::Call: {
        // getattr(os, 'O_WRONLY'); any other call's result is unknown, but a
        // write flag among its parts still counts.
        const CandidateList candidates = resolve_call(node);
        if (!candidates.empty()) return names_verdict(candidates);
        joined_children(node, children);
        return FlagsVerdict::Unknown;
      }
      default: joined_children(node, children); return FlagsVerdict::Unknown;
    }
  }

  CandidateList resolve_call(const python::Node& call) {
    VisitingList resolution_visiting;
    return resolve_expr_names(state_, call, 0, resolution_visiting);
  }

  FlagsVerdict resolved_verdict(const python::Node& expr) {
    VisitingList resolution_visiting;
    return names_verdict(resolve_expr_names(state_, expr, 0, resolution_visiting));
  }

  // A name is what every binding of it may make it: its imports, its
  // assigned values, and Unknown for any other binding (a parameter, a loop,
  // an augmented assignment).
  FlagsVerdict name_verdict(std::string_view name) {
    if (is_write_flag_name(name)) return FlagsVerdict::Write;
    const auto count = state_.binding_counts.find(name);
    if (count == state_.binding_counts.end()) return flag_name_verdict(name);
    if (std::find(visiting_.begin(), visiting_.end(), name) != visiting_.end()) return FlagsVerdict::Read;
    FlagsVerdict verdict = FlagsVerdict::Read;
    std::uint64_t explained = 0;
    if (const auto origins = state_.imports.find(name); origins != state_.imports.end()) {
      for (const std::string& origin : origins->second) verdict = join(verdict, flag_name_verdict(origin));
      explained += origins->second.size();
    }
    if (const auto assigned = state_.assignments.find(name); assigned != state_.assignments.end()) {
      explained += assigned->second.size();
      if (depth_ + 1 >= MAX_FOLD_DEPTH) return FlagsVerdict::Unknown;
      visiting_.push_back(name);
      for (const python::Node* value : assigned->second) {
        if (verdict == FlagsVerdict::Write || state_.overflow) break;
        FlagsWalk inner(state_, depth_ + 1, visiting_);
        verdict = join(verdict, inner.decide(*value));
      }
      visiting_.pop_back();
    }
    if (count->second > explained) verdict = join(verdict, FlagsVerdict::Unknown);
    return verdict;
  }

  AnalysisState& state_;
  std::uint64_t depth_;
  VisitingList& visiting_;
  Memo local_;
};

}  // namespace

FlagsVerdict decide_open_flags(AnalysisState& state, const python::Node& flags) {
  VisitingList visiting;
  FlagsWalk walk(state, 0, visiting);
  return walk.decide(flags);
}
