#pragma once
// What the guard hands back: the reasons to refuse a script (findings) and what
// it could not verify (warnings).
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "security/tables/guard_category.h"

struct Finding {
  std::string message;
  std::uint64_t line = 0;  // 1-based; 0 when the finding concerns the whole script
  GuardCategory category = GuardCategory::AnalysisBypass;

  bool operator==(const Finding&) const = default;
};

// The findings order: line, then category, then message bytes (unsigned).
struct FindingOrder {
  bool operator()(const Finding& a, const Finding& b) const;
};

using FindingSet = std::set<Finding, FindingOrder>;

struct AnalysisReport {
  std::vector<Finding> findings;      // ascending in the findings order, no two equal
  std::vector<std::string> warnings;  // in the order first added, no two equal
};

// A report with one whole-script AnalysisBypass finding and no warnings; used
// for every limit the analysis cannot get past.
AnalysisReport single_finding_report(std::string_view message);

// The distinct categories of the findings, ascending.
std::vector<GuardCategory> finding_categories(const std::vector<Finding>& findings);
