// Resolution of names, attributes and getattr calls, with its depth limit,
// cycle detection, budget and cache.
#include "security/resolution/name_resolution.h"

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
      {"from os import *\ndef system(): pass\nsystem\n", {"os.system"}},
      {"system = len\nfrom os import *\nsystem\n", {"os.len", "len", "os.system"}},
      {"from math import *\nx = 1\nx\n", {}},
      {"from gimpfu import *\nimport os\nos.path\n", {"os.path"}},
      {"from os import *\nimport os\nos\n", {"os"}},
      {"x = 1\nx\n", {}},
      {"import os\nimport os\nos.path\n", {"os.path"}},
      {"import bpy\nobj = bpy.context.object\nobj = bpy.context.object\na = obj.data\na = obj.data\na\n",
       {"bpy.context.object.data"}},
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

TEST(NameResolution, LongChains) {
  // Chains of any length real code has resolve; only nesting beyond the
  // stack-protecting limit fails closed.
  for (int count : {12, 13, 40, 400}) {
    Bound chain = bind_script(chain_of_assignments(count));
    EXPECT_EQ(resolve_last(chain), CandidateList{"os"}) << count;
    EXPECT_FALSE(chain.state.overflow) << count;
  }
  Bound too_deep = bind_script(chain_of_assignments(static_cast<int>(MAX_RESOLUTION_DEPTH) + 2));
  EXPECT_EQ(resolve_last(too_deep), CandidateList{});
  EXPECT_TRUE(too_deep.state.overflow);
  // An attribute chain costs one level per link; a step beyond the limit
  // takes no unit.
  Bound deep = bind_script("import os\nos.a.b\n");
  VisitingList visiting;
  EXPECT_EQ(resolve_expr_names(deep.state, last_expression(deep), MAX_RESOLUTION_DEPTH - 1, visiting), CandidateList{});
  EXPECT_TRUE(deep.state.overflow);
  Bound name = bind_script("import os\nos\n");
  const std::uint64_t budget = name.state.budget;
  EXPECT_EQ(resolve_name(name.state, BindingKey{nullptr, "os"}, MAX_RESOLUTION_DEPTH + 1, visiting), CandidateList{});
  EXPECT_EQ(name.state.budget, budget);
  EXPECT_TRUE(name.state.overflow);
  // getattr beyond the limit fails closed; any other call finds nothing at
  // every depth and does not.
  Bound other_call = bind_script("f(x)\n");
  EXPECT_EQ(resolve_expr_names(other_call.state, last_expression(other_call), MAX_RESOLUTION_DEPTH + 1, visiting),
            CandidateList{});
  EXPECT_FALSE(other_call.state.overflow);
  Bound getattr_call = bind_script("getattr(x, 'y')\n");
  EXPECT_EQ(resolve_expr_names(getattr_call.state, last_expression(getattr_call), MAX_RESOLUTION_DEPTH + 1, visiting),
            CandidateList{});
  EXPECT_TRUE(getattr_call.state.overflow);
}

TEST(NameResolution, EachNameOnceWhereverItIsReached) {
  // An attribute walk of seven steps, read at every step: each name is
  // resolved once, so the whole walk costs units linear in its length.
  Bound walk = bind_script(
      "import bpy\ncontext = bpy.context\nscene = context.scene\nrender = scene.render\n"
      "image_settings = render.image_settings\nview_settings = image_settings.view_settings\n"
      "look = view_settings.look\nlook\n");
  EXPECT_EQ(resolve_last(walk), CandidateList{"bpy.context.scene.render.image_settings.view_settings.look"});
  const std::uint64_t spent = RESOLUTION_BUDGET - walk.state.budget;
  EXPECT_LE(spent, 30u);
  VisitingList visiting;
  for (const char* name : {"context", "scene", "render", "view_settings"}) {
    resolve_name_cached(walk.state, BindingKey{nullptr, name}, 5, visiting);
  }
  EXPECT_EQ(RESOLUTION_BUDGET - walk.state.budget, spent);
  EXPECT_FALSE(walk.state.overflow);
}

TEST(NameResolution, CyclesAddNothing) {
  // A result that a cycle cut short below another name is not that name's
  // own: a, reached from b first, is still os when read on its own.
  Bound swapped = bind_script("a = b\nb = a\nb = os\nimport os\nb\n");
  EXPECT_EQ(resolve_last(swapped), CandidateList{"os"});
  VisitingList visiting;
  EXPECT_EQ(resolve_name_cached(swapped.state, BindingKey{nullptr, "a"}, 0, visiting), CandidateList{"os"});
  Bound loop = bind_script("node = root\nwhile node:\n    node = node.next\nnode\n");
  EXPECT_EQ(resolve_last(loop), CandidateList{"root"});
  Bound walk = bind_script("import os\nnode = os\nnode = node.path\nnode\n");
  EXPECT_EQ(resolve_last(walk), CandidateList{"os"});
  EXPECT_FALSE(walk.state.overflow);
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
      // compile imported from another module may still be the builtin where
      // the import did not run; every other name stays the script's own.
      {"from re import compile\ncompile\n", {"re.compile", "compile"}},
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
  EXPECT_EQ(resolve_name_cached(bound.state, BindingKey{nullptr, "free"}, 0, visiting), CandidateList{"free"});
  const std::uint64_t after_first = bound.state.budget;
  EXPECT_LT(after_first, RESOLUTION_BUDGET);
  // Reached again, at any depth, the name costs nothing.
  EXPECT_EQ(resolve_name_cached(bound.state, BindingKey{nullptr, "free"}, 0, visiting), CandidateList{"free"});
  EXPECT_EQ(resolve_name_cached(bound.state, BindingKey{nullptr, "free"}, 7, visiting), CandidateList{"free"});
  EXPECT_EQ(bound.state.budget, after_first);
  // With no unit left a step yields nothing, sets overflow, and stores nothing.
  bound.state.budget = 0;
  EXPECT_EQ(resolve_name_cached(bound.state, BindingKey{nullptr, "os"}, 0, visiting), CandidateList{});
  EXPECT_TRUE(bound.state.overflow);
  EXPECT_FALSE(bound.state.cache.contains(BindingKey{nullptr, "os"}));
}

TEST(NameResolution, GetattrWithAComputedName) {
  Bound guarded = bind_script("import subprocess\nname = 'run'\ngetattr(subprocess, name)\n");
  EXPECT_EQ(resolve_last(guarded), CandidateList{});
  EXPECT_EQ(guarded.state.findings.size(), 1u);
  Bound plain = bind_script("import json\ngetattr(json, name)\n");
  EXPECT_EQ(resolve_last(plain), CandidateList{});
  EXPECT_TRUE(plain.state.findings.empty());
  Bound named_escape = bind_script("import subprocess\ngetattr(subprocess, '\\N{LATIN SMALL LETTER R}un')\n");
  EXPECT_EQ(resolve_last(named_escape), CandidateList{"subprocess.run"});
  EXPECT_TRUE(named_escape.state.warnings.empty());
}

}  // namespace
