// Resolution of names, attributes and getattr calls, with its depth limit,
// cycle detection, budget and cache.
#include "security/name_resolution.h"

#include <gtest/gtest.h>

#include <string>

#include "guard_support.h"

namespace {

CandidateList resolve_last(Bound& bound) {
  VisitingList visiting;
  return resolve_expr_names(bound.state, last_expression(bound), 0, visiting);
}

std::string chain_of_assignments(int count) {
  std::string script = "import os\n";
  for (int i = 0; i + 1 < count; ++i) script += "a" + std::to_string(i) + " = a" + std::to_string(i + 1) + "\n";
  script += "a" + std::to_string(count - 1) + " = os\na0\n";
  return script;
}

TEST(NameResolution, expressions) {
  const struct {
    const char* script;
    CandidateList candidates;
  } cases[] = {
      {"import os as o\no.system\n", {"os.system"}},
      {"from os import system as run\nrun\n", {"os.system"}},
      {"from os import *\nsystem\n", {"os.system", "system"}},
      {"from os import *\nfrom sys import *\nsystem\n", {"sys.system", "os.system", "system"}},
      {"from os import *\ndef system(): pass\nsystem\n", {}},
      {"x = 1\nx\n", {}},
      {"import os\nimport os\nos.path\n", {"os.path", "os.path"}},
      {"import os\nx = os.path\nx = os.sep\nx\n", {"os.sep", "os.path"}},
      {"from builtins import eval\neval\n", {"eval"}},
      {"import builtins\nbuiltins.builtins.eval\n", {"eval"}},
      {"a = b\nb = a\na\n", {}},
      {"import os\ngetattr(os, 'system')\n", {"os.system"}},
      {"getattr(__builtins__, 'eval')\n", {"eval"}},
      {"f(x)\n", {}},
      {"(a + b).c\n", {}},
  };
  for (const auto& test : cases) {
    Bound bound = bind_script(test.script);
    EXPECT_EQ(resolve_last(bound), test.candidates) << test.script;
    EXPECT_FALSE(bound.state.overflow);
  }
}

TEST(NameResolution, depth_limit) {
  Bound twelve = bind_script(chain_of_assignments(12));
  EXPECT_EQ(resolve_last(twelve), CandidateList{"os"});
  Bound thirteen = bind_script(chain_of_assignments(13));
  EXPECT_EQ(resolve_last(thirteen), CandidateList{});
  EXPECT_FALSE(thirteen.state.overflow);
  // An attribute chain costs one level per link.
  Bound deep = bind_script("import os\nos" + std::string(".a") + std::string(12, 'x') + "\n");
  VisitingList visiting;
  EXPECT_EQ(resolve_expr_names(deep.state, last_expression(deep), 13, visiting), CandidateList{});
  const std::uint64_t budget = deep.state.budget;
  EXPECT_EQ(resolve_name(deep.state, "os", 13, visiting), CandidateList{});
  EXPECT_EQ(deep.state.budget, budget);
}

TEST(NameResolution, cache_and_budget) {
  Bound bound = bind_script("import os\nfree\n");
  VisitingList visiting;
  EXPECT_EQ(resolve_name_cached(bound.state, "free", 0, visiting), CandidateList{"free"});
  const std::uint64_t after_first = bound.state.budget;
  EXPECT_LT(after_first, RESOLUTION_BUDGET);
  EXPECT_EQ(resolve_name_cached(bound.state, "free", 0, visiting), CandidateList{"free"});
  EXPECT_EQ(bound.state.budget, after_first);
  EXPECT_EQ(resolve_name_cached(bound.state, "free", 1, visiting), CandidateList{"free"});
  EXPECT_LT(bound.state.budget, after_first);
  // With no unit left a step yields nothing, sets overflow, and stores nothing.
  bound.state.budget = 0;
  EXPECT_EQ(resolve_name_cached(bound.state, "os", 0, visiting), CandidateList{});
  EXPECT_TRUE(bound.state.overflow);
  EXPECT_FALSE(bound.state.cache.contains(CacheKey{"os", 0}));
}

TEST(NameResolution, getattr_warnings) {
  Bound guarded = bind_script("import subprocess\nname = 'run'\ngetattr(subprocess, name)\n");
  EXPECT_EQ(resolve_last(guarded), CandidateList{});
  EXPECT_EQ(guarded.state.warnings, std::vector<std::string>{"line 3: dynamic attribute access on a guarded module"});
  Bound plain = bind_script("import os\ngetattr(os, name)\n");
  EXPECT_EQ(resolve_last(plain), CandidateList{});
  EXPECT_TRUE(plain.state.warnings.empty());
  Bound named_escape = bind_script("import subprocess\ngetattr(subprocess, '\\N{LATIN SMALL LETTER R}un')\n");
  EXPECT_EQ(resolve_last(named_escape), CandidateList{});
  EXPECT_EQ(named_escape.state.warnings.size(), 1u);
}

TEST(NameResolution, guarded_modules) {
  EXPECT_TRUE(any_guarded_module({"os", "subprocess"}));
  EXPECT_TRUE(any_guarded_module({"socket"}));
  EXPECT_TRUE(any_guarded_module({"ctypes"}));
  EXPECT_TRUE(any_guarded_module({"importlib"}));
  EXPECT_TRUE(any_guarded_module({"eval"}));
  EXPECT_FALSE(any_guarded_module({"os", "shutil", "builtins"}));
  EXPECT_FALSE(any_guarded_module({}));
}

}  // namespace
