/*
 * Orders, builds and summarises findings. FindingOrder compares the line, then the category's
 * enumerator value, then the message text. The summary sorts the categories and removes
 * duplicates.
 */
#include "security/tables/analysis_report.h"

#include <algorithm>

bool FindingOrder::operator()(const Finding& a, const Finding& b) const {
  if (a.line != b.line) return a.line < b.line;
  if (a.category != b.category) return a.category < b.category;
  // char_traits<char>::compare orders bytes as unsigned values.
  return a.message < b.message;
}

AnalysisReport single_finding_report(std::string_view message) {
  AnalysisReport report;
  report.findings.push_back(Finding{std::string(message), 0, GuardCategory::AnalysisBypass});
  return report;
}

std::vector<GuardCategory> finding_categories(const std::vector<Finding>& findings) {
  std::vector<GuardCategory> categories;
  categories.reserve(findings.size());
  for (const Finding& finding : findings) categories.push_back(finding.category);
  std::sort(categories.begin(), categories.end());
  // Duplicates are adjacent once sorted: ProcessLaunch, FileDeletion, ProcessLaunch becomes
  // FileDeletion, ProcessLaunch. No findings give no categories.
  categories.erase(std::unique(categories.begin(), categories.end()), categories.end());
  return categories;
}
