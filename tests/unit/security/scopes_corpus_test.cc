// Names read per scope as Python reads them: a name bound in a function is
// that function's own, a name it only reads is the enclosing function's or
// the module's, and global and nonlocal declarations bind where they say;
// long scripts of per-function names and chains of aliases cost linear work.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guard_support.h"
#include "security/resolution/name_resolution.h"

namespace {

TEST(ScopesCorpus, FunctionNamesAreTheirOwn) {
  run_corpus({
      {"a path built from a parameter leaves another function's path known",
       "import os\n\ndef a(p):\n    path = os.path.join(p, 'x')\n    open(path, 'w')\n\n"
       "def b():\n    path = os.path.join(QVT_WORK_DIR, 'y')\n    open(path, 'w')\n",
       {},
       {unknown_path(5, "open()")}},
      {"a module name read in a function is the module's; a parameter of that name is the function's",
       "import os\nbase = QVT_WORK_DIR\n\ndef a():\n    open(os.path.join(base, 'a.txt'), 'w')\n\n"
       "def b(base):\n    open(os.path.join(base, 'b.txt'), 'w')\n",
       {},
       {unknown_path(8, "open()")}},
      {"a global declaration binds the module's name; a local one of the same name stays local",
       "import os\nout = os.path.join(QVT_WORK_DIR, 'x')\n\ndef setup():\n    global out\n    out = input()\n\n"
       "def write():\n    open(out, 'w')\n\ndef local():\n    out = os.path.join(QVT_WORK_DIR, 'y')\n"
       "    open(out, 'w')\n",
       {},
       {unknown_path(9, "open()")}},
      {"an alias in a function is refused there and in its closures, a parameter of that name is not",
       "import os\n\ndef f():\n    s = os.system\n    s('id')\n    def inner():\n        s('id')\n    return inner\n\n"
       "def g(s):\n    s('id')\n",
       {"4 G-2 os.system", "5 G-2 os.system", "7 G-2 os.system"},
       {}},
      {"a name assigned only in another function is not this one's",
       "import os\n\ndef f():\n    run = os.system\n    return run\n\ndef g():\n    run('ls')\n",
       {"4 G-2 os.system", "5 G-2 os.system"},
       {}},
      {"a nonlocal declaration binds the enclosing function's name",
       "import os\n\ndef outer():\n    cb = print\n    def inner():\n        nonlocal cb\n        cb = os.system\n"
       "    inner()\n    cb('id')\n\ndef other():\n    cb = print\n    cb('id')\n",
       {"7 G-2 os.system", "9 G-2 os.system"},
       {}},
      {"a lambda's parameter, a global set in one function and read in another, a local of the same name",
       "import os\ns = os.system\nf = lambda s: s('id')\ndef g():\n    global run\n    run = os.system\n"
       "def h():\n    run('id')\ndef k():\n    run = print\n    run('id')\n",
       {"2 G-2 os.system", "6 G-2 os.system", "8 G-2 os.system"},
       {}},
      {"defaults are read in the scope around the function or lambda",
       "import os\nrun = os.system\n\ndef f(x=run('id')):\n    run = print\n    return x\n\n"
       "g = lambda y=run('id'): [run for run in y]\n",
       {"2 G-2 os.system", "4 G-2 os.system", "8 G-2 os.system"},
       {}},
      {"a text timeit runs may see a function's names (globals=locals())",
       "import os, timeit\n\ndef f():\n    s = os.system\n    timeit.timeit(\"s('id')\", globals=locals())\n",
       {"4 G-2 os.system", "5 G-2 os.system"},
       {}},
      {"globals() reads the module's names, locals() the function's",
       "import os\nrun = print\n\ndef f():\n    globals()['run']('id')\n\ndef g():\n    run = os.system\n"
       "    return run\n\ndef h():\n    run = os.system\n    locals()['run']('id')\n",
       {"8 G-2 os.system", "9 G-2 os.system", "12 G-2 os.system", "13 G-2 os.system"},
       {}},
  });
}

// The functions people write by the hundred, each deriving its own names.
std::string per_function_names(int functions) {
  std::string script = "import os\n\n";
  for (int i = 0; i < functions; ++i) {
    const std::string n = std::to_string(i);
    script += "def save_" + n + "(text):\n    name = 'note_" + n +
              ".txt'\n    path = os.path.join(QVT_WORK_DIR, name)\n    with open(path, 'w') as fh:\n"
              "        fh.write(text)\n\ndef store_" +
              n + "(text):\n    out = os.path.join(QVT_WORK_DIR, 'data_" + n +
              ".json')\n    tmp = out + '.tmp'\n    with open(tmp, 'w') as fh:\n        fh.write(text)\n\n";
  }
  return script;
}

TEST(ScopesCorpus, ThousandsOfFunctionsWithTheirOwnNames) {
  run_corpus({{"1000 functions of each derived shape", per_function_names(1000), {}, {}}});
}

// `names` aliases each assigned from the one before, some lines repeated two
// or three times, the first also from the last (a cycle), the last called.
std::string alias_chain(int names) {
  std::string script = "import os\na0 = os\na0 = a" + std::to_string(names - 1) + "\n";
  for (int i = 1; i < names; ++i) {
    const std::string line = "a" + std::to_string(i) + " = a" + std::to_string(i - 1) + "\n";
    script += line;
    for (int repeat = 0; repeat < i % 3; ++repeat) script += line;
  }
  return script + "a" + std::to_string(names - 1) + ".system('id')\n";
}

const python::Node& callee_of_last(const Bound& bound) {
  return *static_cast<const python::Call&>(last_expression(bound)).func;
}

TEST(ScopesCorpus, AliasChainsWithRepeatedLinesCostEachNameOnce) {
  const int names = 400;
  Bound bound = bind_script(alias_chain(names));
  VisitingList visiting;
  EXPECT_EQ(resolve_expr_names(bound.state, callee_of_last(bound), 0, visiting), CandidateList{"os.system"});
  EXPECT_FALSE(bound.state.overflow);
  // A few units per name, however many lines repeat it.
  EXPECT_LE(RESOLUTION_BUDGET - bound.state.budget, 10u * names);
  const int lines = 3 + names + (names - 1);  // header, each name once, repeats
  run_corpus({{"a cycle of 400 aliases with repeated lines",
               alias_chain(names),
               {std::to_string(lines) + " G-2 os.system"},
               {}}});
  // A chain deeper than resolution follows is refused, after linear work.
  Bound deep = bind_script(alias_chain(1000));
  VisitingList deep_visiting;
  resolve_expr_names(deep.state, callee_of_last(deep), 0, deep_visiting);
  EXPECT_TRUE(deep.state.overflow);
  EXPECT_LE(RESOLUTION_BUDGET - deep.state.budget, 10u * 1000);
}

}  // namespace
