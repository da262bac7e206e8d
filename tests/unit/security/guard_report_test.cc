// Findings order, categories and the refusal text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guard_support.h"
#include "security/resolution/analysis_state.h"
#include "security/tables/guard_refusal_message.h"

namespace {

// Each finding then follows on its own indented line, and ADVICE closes the text after one
// newline.
constexpr const char* HEADER = "Script refused by the safety guard before reaching the application:";
constexpr const char* ADVICE =
    "The guard is a safety net, not a sandbox. Write files under QVT_WORK_DIR or a directory listed in "
    "extra_write_roots. To allow these constructs the operator sets allow_dangerous_scripts = true in the "
    "[security] section of config.toml; the audit log then records guard: bypassed.";

// Copies the state's findings in their iteration order, so comparing with a vector also checks the
// order that record_finding keeps.
std::vector<Finding> findings_of(const AnalysisState& state) { return {state.findings.begin(), state.findings.end()}; }

TEST(GuardReport, RefusalTextForALimitFinding) {
  const AnalysisReport report = single_finding_report("script too large to analyse");
  EXPECT_TRUE(report.warnings.empty());
  EXPECT_EQ(guard_refusal_message(report.findings),
            std::string(HEADER) + "\n  G-5 (analysis bypass): script too large to analyse\n" + ADVICE);
  // Pins the advice at 277 characters, so any change to its wording fails here as well as in the
  // texts above.
  EXPECT_EQ(std::string(ADVICE).size(), 277u);
}

TEST(GuardReport, RefusalTextListsTenFindingsAndCountsTheRest) {
  std::vector<Finding> findings;
  // GuardCategory(i % 5) cycles through five categories, and the one at index k prints as G-(k+1)
  // with names[k]: i = 3 gives G-4 (write outside the work directory) and i = 5 gives G-1 (file
  // deletion).
  for (int i = 1; i <= 10; ++i) findings.push_back({"f" + std::to_string(i), std::uint64_t(i), GuardCategory(i % 5)});
  std::string expected = HEADER;
  const char* names[] = {"file deletion", "process launch", "network access", "write outside the work directory",
                         "analysis bypass"};
  for (int i = 1; i <= 10; ++i) {
    expected += "\n  G-" + std::to_string(i % 5 + 1) + " (" + names[i % 5] + ") at line " + std::to_string(i) + ": f" +
                std::to_string(i);
  }
  EXPECT_EQ(guard_refusal_message(findings), expected + "\n" + ADVICE);
  findings.push_back({"f11", 11, GuardCategory::FileDeletion});
  EXPECT_EQ(guard_refusal_message(findings), expected + "\n  ... and 1 more\n" + ADVICE);
  // These five entries repeat one another, yet the count reaches 6, so every vector element past
  // the tenth is counted, duplicates included.
  for (int i = 0; i < 5; ++i) findings.push_back({"more", 12, GuardCategory::FileDeletion});
  EXPECT_EQ(guard_refusal_message(findings), expected + "\n  ... and 6 more\n" + ADVICE);
}

TEST(GuardReport, FindingsOrderAndEquality) {
  AnalysisState state = make_analysis_state("", GuardContext{});
  record_finding(state, GuardCategory::ProcessLaunch, "os.system", 9);
  record_finding(state, GuardCategory::ProcessLaunch, "os.system", 3);
  record_finding(state, GuardCategory::ProcessLaunch, "os.system", 3);
  record_finding(state, GuardCategory::ProcessLaunch, "a", 5);
  record_finding(state, GuardCategory::FileDeletion, "z", 5);
  record_finding(state, GuardCategory::NetworkAccess, "\xC3\xA9", 7);  // é sorts after ASCII
  record_finding(state, GuardCategory::NetworkAccess, "ab", 7);
  record_finding(state, GuardCategory::NetworkAccess, "a", 7);
  record_finding(state, GuardCategory::AnalysisBypass, "limit", 0);
  const std::vector<Finding> expected = {
      {"limit", 0, GuardCategory::AnalysisBypass},   {"os.system", 3, GuardCategory::ProcessLaunch},
      {"z", 5, GuardCategory::FileDeletion},         {"a", 5, GuardCategory::ProcessLaunch},
      {"a", 7, GuardCategory::NetworkAccess},        {"ab", 7, GuardCategory::NetworkAccess},
      {"\xC3\xA9", 7, GuardCategory::NetworkAccess}, {"os.system", 9, GuardCategory::ProcessLaunch},
  };
  EXPECT_EQ(findings_of(state), expected);
}

TEST(GuardReport, FindingCategoriesAreDistinctAndAscending) {
  const std::vector<Finding> findings = {{"a", 1, GuardCategory::ProcessLaunch},
                                         {"b", 2, GuardCategory::FileDeletion},
                                         {"c", 3, GuardCategory::ProcessLaunch}};
  // Repeated categories collapse to one, and the result ascends in enum order; an empty input
  // gives an empty result.
  EXPECT_EQ(finding_categories(findings),
            (std::vector<GuardCategory>{GuardCategory::FileDeletion, GuardCategory::ProcessLaunch}));
  EXPECT_TRUE(finding_categories({}).empty());
}

TEST(GuardReport, WarningsAreKeptOncePerLineAndText) {
  AnalysisState state = make_analysis_state("", GuardContext{});
  add_warning(state, 4, "x");
  add_warning(state, 2, "x");
  add_warning(state, 4, "x");
  add_warning(state, 4, "y");
  EXPECT_EQ(state.warnings, (std::vector<std::string>{"line 4: x", "line 2: x", "line 4: y"}));
}

}  // namespace
