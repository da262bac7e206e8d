/*
 * Maps each guard category to its short code and readable name. The enumerators' explicit values
 * also set the category order that FindingOrder uses.
 */
#pragma once
// Why the guard refuses a construct. The codes are what the refusal text and
// the audit journal show.
#include <cstdint>
#include <string_view>

enum class GuardCategory : std::uint8_t {
  FileDeletion = 0,
  ProcessLaunch = 1,
  NetworkAccess = 2,
  WriteOutsideWorkDir = 3,
  AnalysisBypass = 4,
};

constexpr std::string_view guard_category_code(GuardCategory category) {
  switch (category) {
    case GuardCategory::FileDeletion: return "G-1";
    case GuardCategory::ProcessLaunch: return "G-2";
    case GuardCategory::NetworkAccess: return "G-3";
    case GuardCategory::WriteOutsideWorkDir: return "G-4";
    case GuardCategory::AnalysisBypass: return "G-5";
  }
  // Reached only by a value outside the enumerators, which reads as the analysis-bypass code; the
  // name function below falls back the same way.
  return "G-5";
}

constexpr std::string_view guard_category_name(GuardCategory category) {
  switch (category) {
    case GuardCategory::FileDeletion: return "file deletion";
    case GuardCategory::ProcessLaunch: return "process launch";
    case GuardCategory::NetworkAccess: return "network access";
    case GuardCategory::WriteOutsideWorkDir: return "write outside the work directory";
    case GuardCategory::AnalysisBypass: return "analysis bypass";
  }
  return "analysis bypass";
}
