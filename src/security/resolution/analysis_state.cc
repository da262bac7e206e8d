/*
 * Builds the analysis state from the script and the guard context, and holds the small operations
 * the checks share on it. These map byte offsets to lines, join candidate lists without repeats,
 * spend the three work allowances, key attribute stores, and record warnings and findings. Every
 * allowance goes through one spending rule: a charge that does not fit empties that allowance,
 * sets overflow and answers false.
 */
#include "security/resolution/analysis_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <unordered_set>

// The work directory is pushed before the context's extra roots, so it is always the first write
// root.
AnalysisState make_analysis_state(std::string_view script, const GuardContext& context) {
  AnalysisState state;
  state.source = script;
  state.work_dir = std::string(context.work_dir);
  state.write_roots.reserve(context.extra_write_roots.size() + 1);
  state.write_roots.push_back(state.work_dir);
  for (const std::string& root : context.extra_write_roots) state.write_roots.push_back(root);
  state.line_starts = compute_line_starts(script);
  if (context.home) state.home = std::string(*context.home);
  return state;
}

// A CR followed by LF is one break because the index skips the LF before pushing; for "a\r\nb\rc"
// the starts are 0, 3 and 5.
std::vector<std::uint64_t> compute_line_starts(std::string_view script) {
  std::vector<std::uint64_t> starts{0};
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (script[i] == '\n') {
      starts.push_back(i + 1);
    } else if (script[i] == '\r') {
      if (i + 1 < script.size() && script[i + 1] == '\n') ++i;
      starts.push_back(i + 1);
    }
  }
  return starts;
}

std::uint64_t line_of_offset(const AnalysisState& state, std::uint64_t offset) {
  const auto behind = std::upper_bound(state.line_starts.begin(), state.line_starts.end(), offset);
  return static_cast<std::uint64_t>(behind - state.line_starts.begin());
}

std::uint64_t line_of(const AnalysisState& state, const python::Node& node) {
  return line_of_offset(state, node.start);
}

namespace {

// Below this size a linear search beats building a hash set.
constexpr std::size_t LINEAR_SEARCH_LIMIT = 16;

}  // namespace

void merge_candidates(CandidateList& into, CandidateList more) {
  // Reserved first: the set below holds views into the list's texts.
  into.reserve(into.size() + more.size());
  // With at most sixteen texts in all, each text of more is compared against the growing into, so
  // repeats inside more are dropped as well.
  if (into.size() + more.size() <= LINEAR_SEARCH_LIMIT) {
    for (std::string& text : more) {
      if (std::find(into.begin(), into.end(), text) == into.end()) into.push_back(std::move(text));
    }
    return;
  }
  std::unordered_set<std::string_view> held(into.begin(), into.end());
  for (std::string& text : more) {
    if (held.contains(text)) continue;
    into.push_back(std::move(text));
    // The view must point at the string now inside into, since text was moved from and is left
    // empty.
    held.insert(into.back());
  }
}

void append_candidates(CandidateList& into, CandidateList more) {
  // An empty into takes more's buffer whole instead of moving each text.
  if (into.empty()) {
    into = std::move(more);
    return;
  }
  into.insert(into.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

void remove_repeated_candidates(CandidateList& candidates) {
  // Merging into an empty list keeps each first text in place and drops later repeats.
  CandidateList unique;
  merge_candidates(unique, std::move(candidates));
  candidates = std::move(unique);
}

bool take_unit(AnalysisState& state) { return take_units(state, 1); }

namespace {

// Takes `cost` from one of the state's allowances; when too little is left,
// empties it, sets `overflow` and answers false.
bool spend(AnalysisState& state, std::uint64_t& allowance, std::uint64_t cost) {
  // The whole remainder is dropped, so any later charge above zero fails too: allowance 10 and
  // cost 16 leave 0, set overflow and answer false.
  if (allowance < cost) {
    allowance = 0;
    state.overflow = true;
    return false;
  }
  allowance -= cost;
  return true;
}

}  // namespace

bool take_units(AnalysisState& state, std::uint64_t units) { return spend(state, state.budget, units); }

bool take_containment(AnalysisState& state, std::uint64_t cost) {
  return spend(state, state.containment_allowance, cost);
}

bool charge_text(AnalysisState& state, std::size_t bytes) {
  // Each text costs its bytes plus 64, so even an empty text costs 64.
  return spend(state, state.text_allowance, static_cast<std::uint64_t>(bytes) + TEXT_COST_OVERHEAD);
}

bool charge_texts(AnalysisState& state, const CandidateList& texts) {
  for (const std::string& text : texts) {
    // Stops at the first text that does not fit; the texts charged before it stay charged.
    if (!charge_text(state, text.size())) return false;
  }
  return true;
}

// No per-text overhead here, since the texts were charged when built: three texts growing by
// ".path" cost 3 × 5 = 15.
bool charge_appended(AnalysisState& state, std::size_t count, std::size_t attribute_bytes) {
  // Both factors are below 2^32 (the parser's offsets), so the product fits.
  return spend(state, state.text_allowance, static_cast<std::uint64_t>(count) * (attribute_bytes + 1));
}

void count_binding(AnalysisState& state, const BindingKey& key) { ++state.binding_counts[key]; }

BindingKey add_member_key(AnalysisState& state, std::string_view attribute) {
  // The stored name is a dot and the attribute ("m" gives ".m"); unordered_map elements do not
  // move, so the returned key's view stays valid as the map grows.
  const auto [entry, added] = state.member_keys.try_emplace(attribute);
  if (added) {
    entry->second.reserve(attribute.size() + 1);
    entry->second.push_back('.');
    entry->second.append(attribute);
  }
  return BindingKey{nullptr, entry->second};
}

std::optional<BindingKey> member_key(const AnalysisState& state, std::string_view attribute) {
  const auto found = state.member_keys.find(attribute);
  // Never adds a key, so an attribute the script never stores gives none.
  if (found == state.member_keys.end()) return std::nullopt;
  return BindingKey{nullptr, found->second};
}

void add_warning(AnalysisState& state, std::uint64_t line, std::string_view text) {
  std::string warning = fmt::format("line {}: {}", line, text);
  // The line is part of the compared text, so the same message on two lines gives two warnings.
  if (state.warning_set.contains(warning)) return;
  state.warning_set.insert(warning);
  state.warnings.push_back(std::move(warning));
}

void record_finding(AnalysisState& state, GuardCategory category, std::string message, std::uint64_t line) {
  state.findings.insert(Finding{std::move(message), line, category});
}
