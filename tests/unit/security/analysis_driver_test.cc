// The analysis driver: pre-pass budgets, line numbering, the binding pass,
// the resolution budget and the stack-growth step.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "guard_support.h"
#include "python/parser.h"
#include "security/checks/analyse_script.h"
#include "security/checks/stack_growth.h"

namespace {

python::Token token_of(python::TokenKind kind) {
  python::Token token;
  token.kind = kind;
  return token;
}

// A token source that yields `count` tokens of `kind` and then the end.
struct RepeatedTokens {
  python::TokenKind kind;
  std::uint64_t count;
  std::uint64_t read = 0;
  python::Token operator()() {
    if (read == count) return token_of(python::TokenKind::EndOfInput);
    ++read;
    return token_of(kind);
  }
};

TEST(AnalysisDriver, TokenBudget) {
  EXPECT_EQ(token_budget(0), 1024u);
  EXPECT_EQ(token_budget(100), 1224u);
  EXPECT_EQ(token_budget(SIZE_MAX), UINT64_MAX);
  // Every token before the end takes a unit; the one that uses the last unit
  // ends the analysis, even when the end would follow.
  RepeatedTokens below{python::TokenKind::Name, 1023};
  EXPECT_EQ(scan_tokens(1024, below), std::nullopt);
  RepeatedTokens exact{python::TokenKind::Comment, 1024};
  EXPECT_EQ(scan_tokens(1024, exact), ANALYSIS_DID_NOT_FINISH);
  RepeatedTokens endless{python::TokenKind::Error, UINT64_MAX};
  EXPECT_EQ(scan_tokens(token_budget(10), endless), ANALYSIS_DID_NOT_FINISH);
  EXPECT_EQ(endless.read, 1044u);
  // Nesting past the limit is not reported when the budget ran out first.
  RepeatedTokens brackets{python::TokenKind::LeftParen, 5000};
  EXPECT_EQ(scan_tokens(300, brackets), ANALYSIS_DID_NOT_FINISH);
  RepeatedTokens deep{python::TokenKind::LeftBrace, 201};
  EXPECT_EQ(scan_tokens(1024, deep), NESTING_TOO_DEEP);
}

TEST(AnalysisDriver, BracketDepth) {
  EXPECT_EQ(token_prepass(std::string(200, '(') + std::string(200, ')')), std::nullopt);
  EXPECT_EQ(token_prepass(std::string(201, '[')), NESTING_TOO_DEEP);
  EXPECT_EQ(token_prepass(std::string(100, '(') + std::string(100, ')') + std::string(101, '{')), std::nullopt);
  // Unmatched closers never take the depth below 0.
  EXPECT_EQ(token_prepass(std::string(300, ')') + std::string(200, '(')), std::nullopt);
  EXPECT_EQ(token_prepass(std::string(300, ')') + std::string(201, '(')), NESTING_TOO_DEEP);
  EXPECT_EQ(token_prepass("# " + std::string(300, '(') + "\n'" + std::string(300, '(') + "'"), std::nullopt);
  // A replacement field's brace is a bracket token; an escaped brace is text.
  EXPECT_EQ(token_prepass("f'{" + std::string(200, '[') + "'"), NESTING_TOO_DEEP);
  EXPECT_EQ(token_prepass("f'" + std::string(400, '{') + "'"), std::nullopt);
}

TEST(AnalysisDriver, LineStarts) {
  EXPECT_EQ(compute_line_starts("a\r\nb\rc\nd"), (std::vector<std::uint64_t>{0, 3, 5, 7}));
  EXPECT_EQ(compute_line_starts(""), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(compute_line_starts("x\n"), (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(compute_line_starts("\r\r\n\n"), (std::vector<std::uint64_t>{0, 1, 3, 4}));
  AnalysisState state = make_analysis_state("a\r\nb\rc\nd", GuardContext{});
  const std::uint64_t lines[] = {1, 1, 1, 2, 2, 3, 3, 4, 4};
  for (std::uint64_t offset = 0; offset < 9; ++offset) EXPECT_EQ(line_of_offset(state, offset), lines[offset]);
}

// The bindings of the name in every scope.
std::uint64_t count_of(const AnalysisState& state, std::string_view name) {
  std::uint64_t count = 0;
  for (const auto& [key, bindings] : state.binding_counts) {
    if (key.name == name) count += bindings;
  }
  return count;
}

BindingKey module_name(std::string_view name) { return BindingKey{nullptr, name}; }

TEST(AnalysisDriver, BindingPass) {
  {
    const Bound bound = bind_script("x = 1\nx = 2\n");
    const auto& values = bound.state.assignments.at(module_name("x"));
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(line_of(bound.state, *values[0]), 2u);  // the later statement comes first
    EXPECT_EQ(count_of(bound.state, "x"), 2u);
  }
  {
    const Bound bound = bind_script(
        "import a.b.c\nimport a.b as c\nfrom a.b import c as d\nfrom . import x\n"
        "from os import *\nfrom .m import *\nimport a.b.c\n");
    EXPECT_EQ(bound.state.imports.at(module_name("a")), (std::vector<std::string>{"a", "a"}));
    EXPECT_EQ(bound.state.imports.at(module_name("c")), std::vector<std::string>{"a.b"});
    EXPECT_EQ(bound.state.imports.at(module_name("d")), std::vector<std::string>{"a.b.c"});
    EXPECT_FALSE(bound.state.imports.contains(module_name("x")));
    EXPECT_EQ(count_of(bound.state, "x"), 1u);
    EXPECT_EQ(bound.state.star_imports, std::vector<std::string>{"os"});
    EXPECT_EQ(count_of(bound.state, "a"), 2u);
  }
  {
    const Bound bound = bind_script(
        "def f(a, /, b=1, *c, d, **e): pass\nclass K: pass\nlambda g: g\ntry: pass\nexcept E as h: pass\n"
        "match v:\n    case {**i}: pass\n    case [*j]: pass\n    case k: pass\n    case [1 as l]: pass\n"
        "for m in n: pass\ndel o\n(p := 1)\nq += 1\nr: int\ns, t = u\nglobal w\nz.y = 1\n");
    for (const char* name :
         {"f", "a", "b", "c", "d", "e", "K", "g", "h", "i", "j", "k", "l", "m", "o", "p", "q", "s", "t", "r"}) {
      EXPECT_EQ(count_of(bound.state, name), 1u) << name;
    }
    for (const char* name : {"n", "u", "w", "z", "y", "v"}) EXPECT_EQ(count_of(bound.state, name), 0u) << name;
    // A walrus assigns, a store on an object binds its member; a loop over
    // something that is no display binds an element of it.
    EXPECT_EQ(bound.state.assignments.size(), 2u);
    EXPECT_EQ(bound.state.assignments.at(module_name("p")).size(), 1u);
    EXPECT_EQ(bound.state.assignments.at(module_name(".y")).size(), 1u);
    EXPECT_EQ(bound.state.elements.at(module_name("m")).size(), 1u);
  }
  {
    const Bound bound = bind_script("a = b = c\nx: int = 5\ny, z = 1, 2\n");
    EXPECT_EQ(bound.state.assignments.at(module_name("a")).size(), 1u);
    EXPECT_EQ(bound.state.assignments.at(module_name("b")).size(), 1u);
    EXPECT_EQ(bound.state.assignments.at(module_name("x")).size(), 1u);
    // A display unpacked assigns each target its own value.
    EXPECT_EQ(bound.state.assignments.at(module_name("y")).size(), 1u);
    EXPECT_EQ(bound.state.assignments.at(module_name("z")).size(), 1u);
    EXPECT_EQ(bound.state.assignments.at(module_name("y"))[0]->start + 3,
              bound.state.assignments.at(module_name("z"))[0]->start);
  }
}

// Names that are each assigned every other name: resolving any of them walks
// every path of distinct names, which no budget covers.
std::string mutual_assignments(int names) {
  std::string script = "import subprocess\n";
  for (int i = 0; i < names; ++i) {
    for (int j = 0; j < names; ++j) {
      if (i != j) script += "n" + std::to_string(i) + " = n" + std::to_string(j) + "\n";
    }
  }
  return script;
}

TEST(AnalysisDriver, ResolutionOverflowDropsEverythingElse) {
  const TestContext context;
  const AnalysisReport report = analyse_script(mutual_assignments(12), context.context());
  EXPECT_EQ(render_findings(report), std::vector<std::string>{"0 G-5 name resolution too complex to analyse"});
  EXPECT_TRUE(report.warnings.empty());
  // Three names are cheap enough.
  EXPECT_EQ(render_findings(analyse_script(mutual_assignments(3), context.context())),
            std::vector<std::string>{"1 G-2 import subprocess"});
}

// Every function of a long script binds the same local names to the same
// values, as people write them: each name stays one candidate.
TEST(AnalysisDriver, NamesReusedByManyFunctionsStayWithinTheBudget) {
  std::string script = "import bpy\n";
  for (int i = 0; i < 400; ++i) {
    script += "def animate_" + std::to_string(i) +
              "():\n"
              "    scene = bpy.context.scene\n"
              "    obj = bpy.context.active_object\n"
              "    obj.keyframe_insert(data_path='location', frame=scene.frame_start)\n"
              "    action = obj.animation_data.action\n"
              "    for fc in action.fcurves:\n"
              "        fc.keyframe_points[0].interpolation = 'BEZIER'\n";
  }
  const TestContext context;
  const AnalysisReport report = analyse_script(script, context.context());
  EXPECT_TRUE(report.findings.empty());
  EXPECT_TRUE(report.warnings.empty());
}

// Statement texts given to timeit are analysed with the script's names, which
// are copied once for all of them, not once for each text.
TEST(AnalysisDriver, ManyStatementTextsShareOneCopyOfTheScriptsNames) {
  std::string script = "import timeit\n";
  for (int i = 0; i < 3000; ++i) script += "x" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  for (int i = 0; i < 1000; ++i) script += "timeit.timeit('x" + std::to_string(i) + " + 1')\n";
  script += "timeit.timeit('import os; os.system(1)')\n";
  const TestContext context;
  EXPECT_EQ(render_findings(analyse_script(script, context.context())), std::vector<std::string>{"4002 G-2 os.system"});
}

TEST(AnalysisDriver, TextAllowanceEndsInTheOverflowFinding) {
  // Thousands of long module names imported under one alias: every read
  // would copy all origins.
  std::string script;
  const std::string module(200, 'm');
  for (int i = 0; i < 5000; ++i) script += "from " + module + std::to_string(i) + " import a as x\n";
  for (int i = 0; i < 5000; ++i) script += "x\n";
  const TestContext context;
  EXPECT_EQ(render_findings(analyse_script(script, context.context())),
            std::vector<std::string>{"0 G-5 name resolution too complex to analyse"});
}

TEST(AnalysisDriver, StackGrowthRunsOnAFreshThreadWhenLittleStackRemains) {
  ASSERT_TRUE(remaining_stack().has_value());
  EXPECT_GT(*remaining_stack(), 100u * 1024);
  const pthread_t caller = pthread_self();
  bool same_thread = false;
  EXPECT_TRUE(run_with_stack(0, 1 << 20, [&] { same_thread = pthread_equal(caller, pthread_self()); }));
  EXPECT_TRUE(same_thread);
  EXPECT_TRUE(run_with_stack(SIZE_MAX, 1 << 20, [&] { same_thread = pthread_equal(caller, pthread_self()); }));
  EXPECT_FALSE(same_thread);
}

}  // namespace
