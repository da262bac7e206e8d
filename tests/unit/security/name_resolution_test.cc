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

TEST(NameResolution, Expressions) {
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

TEST(NameResolution, DepthLimit) {
  Bound twelve = bind_script(chain_of_assignments(12));
  EXPECT_EQ(resolve_last(twelve), CandidateList{"os"});
  EXPECT_FALSE(twelve.state.overflow);
  // Beyond the limit nothing is known, so resolution fails closed.
  Bound thirteen = bind_script(chain_of_assignments(13));
  EXPECT_EQ(resolve_last(thirteen), CandidateList{});
  EXPECT_TRUE(thirteen.state.overflow);
  // An attribute chain costs one level per link; a step beyond the limit
  // takes no unit.
  Bound deep = bind_script("import os\nos.a.b\n");
  VisitingList visiting;
  EXPECT_EQ(resolve_expr_names(deep.state, last_expression(deep), 11, visiting), CandidateList{});
  EXPECT_TRUE(deep.state.overflow);
  Bound name = bind_script("import os\nos\n");
  const std::uint64_t budget = name.state.budget;
  EXPECT_EQ(resolve_name(name.state, "os", 13, visiting), CandidateList{});
  EXPECT_EQ(name.state.budget, budget);
  EXPECT_TRUE(name.state.overflow);
  // getattr beyond the limit fails closed; any other call finds nothing at
  // every depth and does not.
  Bound other_call = bind_script("f(x)\n");
  EXPECT_EQ(resolve_expr_names(other_call.state, last_expression(other_call), 13, visiting), CandidateList{});
  EXPECT_FALSE(other_call.state.overflow);
  Bound getattr_call = bind_script("getattr(x, 'y')\n");
  EXPECT_EQ(resolve_expr_names(getattr_call.state, last_expression(getattr_call), 13, visiting), CandidateList{});
  EXPECT_TRUE(getattr_call.state.overflow);
}

TEST(NameResolution, BoundBuiltinsStillResolveToThemselves) {
  const struct {
    const char* script;
    CandidateList candidates;
  } cases[] = {
      {"if False:\n    eval = None\neval\n", {"eval"}},
      {"exec = print\nexec\n", {"print", "exec"}},
      {"from x import open\nopen\n", {"x.open", "open"}},
      {"f = lambda __import__: 1\n__import__\n", {"__import__"}},
      {"__builtins__ = {}\n__builtins__.eval\n", {"eval"}},
      {"getattr = print\nimport os\ngetattr(os, 'system')\n", {"os.system"}},
      {"def f(getattr):\n    pass\nimport os\ngetattr(os, 'system')\n", {"os.system"}},
      // compile and every other name stay the script's own.
      {"from re import compile\ncompile\n", {"re.compile"}},
      {"str = 1\nstr\n", {}},
  };
  for (const auto& test : cases) {
    Bound bound = bind_script(test.script);
    EXPECT_EQ(resolve_last(bound), test.candidates) << test.script;
  }
}

TEST(NameResolution, CacheAndBudget) {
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

TEST(NameResolution, GetattrWarnings) {
  Bound guarded = bind_script("import subprocess\nname = 'run'\ngetattr(subprocess, name)\n");
  EXPECT_EQ(resolve_last(guarded), CandidateList{});
  EXPECT_EQ(guarded.state.warnings, std::vector<std::string>{"line 3: dynamic attribute access on a guarded module"});
  Bound plain = bind_script("import os\ngetattr(os, name)\n");
  EXPECT_EQ(resolve_last(plain), CandidateList{});
  EXPECT_TRUE(plain.state.warnings.empty());
  Bound named_escape = bind_script("import subprocess\ngetattr(subprocess, '\\N{LATIN SMALL LETTER R}un')\n");
  EXPECT_EQ(resolve_last(named_escape), CandidateList{"subprocess.run"});
  EXPECT_TRUE(named_escape.state.warnings.empty());
}

TEST(NameResolution, GuardedModules) {
  EXPECT_TRUE(any_guarded_module({"os", "subprocess"}));
  EXPECT_TRUE(any_guarded_module({"socket"}));
  EXPECT_TRUE(any_guarded_module({"ctypes"}));
  EXPECT_TRUE(any_guarded_module({"importlib"}));
  EXPECT_TRUE(any_guarded_module({"eval"}));
  EXPECT_TRUE(any_guarded_module({"_socket"}));
  EXPECT_TRUE(any_guarded_module({"_posixsubprocess"}));
  EXPECT_TRUE(any_guarded_module({"asyncio.subprocess"}));
  EXPECT_FALSE(any_guarded_module({"os", "shutil", "builtins", "posix", "asyncio"}));
  EXPECT_FALSE(any_guarded_module({}));
}

}  // namespace
