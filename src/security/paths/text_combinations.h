#pragma once
// Texts built from the texts of several parts (a path joined from folded
// parts, a text made by str's operations): every combination once, each
// paid for before any is built, so a product beyond the budget ends at once.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "security/resolution/analysis_state.h"

// A value not known before the run.
inline FoldedTexts unknown_texts() { return FoldedTexts{{}, true}; }

// The texts `make` builds from every combination of one text of each part,
// each once; unknown when some part may be unknown, or where `make` gives
// none (the operation would not give a text).
template <typename Make>
FoldedTexts combine_texts(AnalysisState& state, std::span<const FoldedTexts> parts, Make make) {
  FoldedTexts result;
  std::uint64_t combinations = 1;
  for (const FoldedTexts& part : parts) {
    result.unknown = result.unknown || part.unknown;
    if (part.texts.empty()) return result;
    combinations = combinations > RESOLUTION_BUDGET ? combinations : combinations * part.texts.size();
  }
  if (!take_units(state, combinations)) return unknown_texts();
  // An odometer over the parts' texts.
  std::vector<std::size_t> chosen(parts.size(), 0);
  std::vector<std::string> texts(parts.size());
  while (true) {
    for (std::size_t i = 0; i < parts.size(); ++i) texts[i] = parts[i].texts[chosen[i]];
    std::optional<std::string> made = make(std::span<const std::string>(texts));
    if (!made) {
      result.unknown = true;
    } else if (!charge_text(state, made->size())) {
      return unknown_texts();
    } else {
      result.texts.push_back(std::move(*made));
    }
    std::size_t i = parts.size();
    while (i > 0 && ++chosen[i - 1] == parts[i - 1].texts.size()) chosen[--i] = 0;
    if (i == 0) break;
  }
  remove_repeated_candidates(result.texts);
  return result;
}
