/*
 * Pairs each case pattern of every match statement in the flattened list with the expression it
 * matches, and follows nested patterns through a pending stack until it empties or the state
 * overflows. A capture records that expression as assigned to its name. A keyword or mapping
 * pattern gets a new Attribute or Subscript node from the arena, placed at the pattern's span and
 * fed to its subpattern. These made nodes are appended to the list only after every match has been
 * walked.
 */
#include "security/resolution/match_pattern_reads.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "security/resolution/display_elements.h"
#include "security/resolution/function_scopes.h"

namespace {

// The builtin classes whose one positional pattern matches the subject itself.
constexpr std::array<std::string_view, 11> SELF_MATCHING_CLASSES = {
    "bool", "bytearray", "bytes", "dict", "float", "frozenset", "int", "list", "set", "str", "tuple",
};

// A pattern with the expression it matches; none when the guard cannot name it.
struct PendingPattern {
  const python::Node* pattern = nullptr;
  const python::Node* subject = nullptr;
};

class PatternReader {
 public:
  PatternReader(AnalysisState& state, python::Arena& arena) : state_(state), arena_(arena) {}

  void read_match(const python::Match& match) {
    // Every clause is paired with the match subject; its guard is not looked at.
    for (const python::MatchCase* clause : match.cases) pending_.push_back({clause->pattern, match.subject});
    // An explicit work list: patterns nest as deep as the script writes them.
    while (!pending_.empty() && !state_.overflow) {
      const PendingPattern next = pending_.back();
      pending_.pop_back();
      // A pair with no subject is dropped without costing a unit, so a positional of a class that
      // is not self-matching is never followed; a failed take_unit drops just that pattern.
      if (next.pattern != nullptr && next.subject != nullptr && take_unit(state_)) {
        read_pattern(*next.pattern, *next.subject);
      }
    }
  }

  // The nodes made, each before the nodes it reads from.
  void append_reads(std::vector<python::FlatNode>& nodes) const {
    // made_ is in creation order and a wrapping read is made after the read it wraps: for
    // `C(a={'k': x})`, `subject.a` is made before `subject.a['k']`, so reversing emits the
    // subscript first.
    for (auto read = made_.rbegin(); read != made_.rend(); ++read) nodes.push_back({(*read)->kind, *read});
  }

 private:
  void read_pattern(const python::Node& pattern, const python::Node& subject) {
    switch (pattern.kind) {
      case python::NodeKind::MatchAs: read_capture(static_cast<const python::MatchAs&>(pattern), subject); break;
      case python::NodeKind::MatchOr:
        for (const python::Node* alternative : static_cast<const python::MatchOr&>(pattern).patterns)
          pending_.push_back({alternative, &subject});
        break;
      case python::NodeKind::MatchClass: read_class(static_cast<const python::MatchClass&>(pattern), subject); break;
      case python::NodeKind::MatchMapping:
        read_mapping(static_cast<const python::MatchMapping&>(pattern), subject);
        break;
      case python::NodeKind::MatchSequence:
        read_sequence(static_cast<const python::MatchSequence&>(pattern), subject);
        break;
      default: break;
    }
  }

  void read_capture(const python::MatchAs& capture, const python::Node& subject) {
    // A MatchAs without a name (the wildcard `_`) records nothing; the key follows the capture's
    // scope.
    if (capture.name != nullptr) state_.assignments[binding_key(state_, capture, capture.name->id)].push_back(&subject);
    if (capture.pattern != nullptr) pending_.push_back({capture.pattern, &subject});
  }

  void read_class(const python::MatchClass& pattern, const python::Node& subject) {
    // `case C():` has no arguments and reads nothing.
    if (pattern.arguments == nullptr) return;
    const auto* cls = python::node_cast<python::Name>(pattern.cls);
    // Only a bare Name is checked, so a dotted class such as `builtins.str(s)` is not
    // self-matching.
    const bool self_matching = cls != nullptr && std::find(SELF_MATCHING_CLASSES.begin(), SELF_MATCHING_CLASSES.end(),
                                                           cls->id) != SELF_MATCHING_CLASSES.end();
    for (const python::Node* positional : pattern.arguments->patterns)
      pending_.push_back({positional, self_matching ? &subject : nullptr});
    for (const python::PatternKeyword* keyword : pattern.arguments->keywords) {
      auto* read = arena_.make<python::Attribute>();
      // The made read's value is the subject node itself, so it resolves as the subject does.
      read->value = const_cast<python::Node*>(&subject);
      read->attr = keyword->attr;
      place(*read, *keyword);
      pending_.push_back({keyword->pattern, read});
    }
  }

  void read_mapping(const python::MatchMapping& pattern, const python::Node& subject) {
    // Keys and patterns are paired by index up to the shorter list.
    for (std::uint32_t i = 0; i < pattern.keys.size() && i < pattern.patterns.size(); ++i) {
      auto* read = arena_.make<python::Subscript>();
      read->value = const_cast<python::Node*>(&subject);
      read->slice = pattern.keys[i];
      place(*read, *pattern.keys[i]);
      pending_.push_back({pattern.patterns[i], read});
    }
  }

  // [a, b] over a literal [x, y] or (x, y) of the same length matches a to x
  // and b to y; over anything else its elements are not followed.
  void read_sequence(const python::MatchSequence& pattern, const python::Node& subject) {
    const python::NodeList<python::Node>* elements = display_elements(subject);
    // `case [a, b]` over `(x, y, z)` compares 2 with 3 and follows nothing.
    if (elements == nullptr || elements->size() != pattern.patterns.size()) return;
    const auto starred = [](const python::Node* node) { return node->kind == python::NodeKind::MatchStar; };
    // A star pattern makes element positions unknown, so no element is followed.
    if (std::any_of(pattern.patterns.begin(), pattern.patterns.end(), starred)) return;
    for (std::uint32_t i = 0; i < elements->size(); ++i) pending_.push_back({pattern.patterns[i], (*elements)[i]});
  }

  // A read stands where its pattern does, for the line of a finding.
  void place(python::Node& read, const python::Node& pattern) {
    read.start = pattern.start;
    read.end = pattern.end;
    // Only reads recorded here reach append_reads.
    made_.push_back(&read);
  }

  AnalysisState& state_;
  python::Arena& arena_;
  std::vector<PendingPattern> pending_;
  std::vector<const python::Node*> made_;
};

}  // namespace

// Reads are appended after the loop because pushing into `nodes` during the range-for could
// invalidate its iterators.
void add_match_pattern_reads(AnalysisState& state, std::vector<python::FlatNode>& nodes, python::Arena& arena) {
  PatternReader reader(state, arena);
  for (const python::FlatNode& entry : nodes) {
    if (const auto* match = python::node_cast<python::Match>(entry.node)) reader.read_match(*match);
  }
  reader.append_reads(nodes);
}
