#pragma once
// Helpers shared by the guard's tests: a context with fixed directories and a
// compact rendering of reports.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "python/parser.h"
#include "security/analyse_script.h"
#include "security/analysis_report.h"
#include "security/guard_context.h"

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
