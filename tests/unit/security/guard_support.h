#pragma once
// Helpers shared by the guard's tests: a context with fixed directories and a
// compact rendering of reports.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "python/parser.h"
#include "security/checks/analyse_script.h"
#include "security/tables/analysis_report.h"
#include "security/tables/guard_context.h"

struct TestContext {
  std::string work_dir = "/w";
  std::vector<std::string> extra_roots;
  std::optional<std::string> home = "/home/u";

  GuardContext context() const {
    GuardContext result{work_dir, extra_roots, std::nullopt};
    if (home) result.home = *home;
    return result;
  }
};

// One line per finding: "{line} {code} {message}".
inline std::vector<std::string> render_findings(const AnalysisReport& report) {
  std::vector<std::string> lines;
  for (const Finding& finding : report.findings) {
    lines.push_back(std::to_string(finding.line) + " " + std::string(guard_category_code(finding.category)) + " " +
                    finding.message);
  }
  return lines;
}

// A parsed script with its binding pass done, for tests of the steps after it.
struct Bound {
  python::SyntaxTree tree;
  AnalysisState state;
};

inline Bound bind_script(std::string_view script, const GuardContext& context = GuardContext{"/w", {}, "/home/u"}) {
  Bound bound{python::parse_module(script), make_analysis_state(script, context)};
  EXPECT_TRUE(bound.tree.ok()) << script;
  record_bindings(bound.state, python::flatten_nodes(bound.tree.module()));
  return bound;
}

// The expression of the script's last statement (an expression statement).
inline const python::Node& last_expression(const Bound& bound) {
  const auto& body = bound.tree.module().body;
  const auto* statement = python::node_cast<python::Expr>(body[body.size() - 1]);
  EXPECT_NE(statement, nullptr);
  return *statement->value;
}

// A table row of the guard's behaviour: the script with the findings and
// warnings its whole analysis must give (work directory /w, home /home/u).
struct CorpusCase {
  const char* name;
  std::string script;
  std::vector<std::string> findings;  // "{line} {code} {message}"
  std::vector<std::string> warnings;
};

inline std::string relative_warning(int line, const std::string& label) {
  return "line " + std::to_string(line) + ": relative path not statically verifiable (" + label +
         "); build paths from QVT_WORK_DIR";
}
inline std::string unknown_path(int line, const std::string& label) {
  return "line " + std::to_string(line) + ": path not statically verifiable (" + label + ")";
}
inline std::string unknown_mode(int line, const std::string& label) {
  return "line " + std::to_string(line) + ": open mode not statically verifiable (" + label + ")";
}

inline void run_corpus(const std::vector<CorpusCase>& cases, const TestContext& context = {}) {
  for (const CorpusCase& test : cases) {
    SCOPED_TRACE(test.name);
    const AnalysisReport report = analyse_script(test.script, context.context());
    EXPECT_EQ(render_findings(report), test.findings) << test.script;
    EXPECT_EQ(report.warnings, test.warnings) << test.script;
  }
}
