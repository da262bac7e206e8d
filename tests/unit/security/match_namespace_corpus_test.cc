// Case patterns as reads of their subject, and where the script's own
// namespace may appear: hostile forms with their exact findings, harmless
// counterparts clean and without a warning.
#include <gtest/gtest.h>

#include "guard_support.h"

namespace {

TEST(MatchPatternCorpus, PatternsReadTheirSubject) {
  // A bare capture such as case m adds nothing at the case line and is reported only where
  // m.system is read. By contrast, str(s) binds the whole subject, so os.system is reported at the
  // match and at the call. A value pattern reports its dotted name even though the subject is 1.
  // In the nested case only the second match is flagged, because os.path.join alone classifies as
  // nothing. The last three scripts are ordinary matching and must stay clean.
  run_corpus({
      {"keyword reads a refused name",
       "import os\nmatch os:\n    case object(system=run):\n        run('id')\n",
       {"3 G-2 os.system", "4 G-2 os.system"},
       {}},
      {"capture after as",
       "import shutil\nmatch shutil:\n    case object(rmtree=str() as wipe):\n        wipe('/home/u')\n",
       {"3 G-1 shutil.rmtree", "4 G-1 shutil.rmtree"},
       {}},
      {"builtins by keyword",
       "import builtins\nmatch builtins:\n    case object(__import__=imp):\n        imp('os')\n",
       {"3 G-5 __import__", "4 G-5 __import__"},
       {}},
      {"nested keyword patterns compose",
       "import os\nmatch os:\n    case object(path=object(join=j)):\n        pass\n"
       "match os:\n    case object(path=object(__dict__=d)):\n        pass\n",
       {"6 G-5 os.path.__dict__"},
       {}},
      {"attribute refused on any object",
       "def f():\n    pass\nmatch f:\n    case object(__globals__=g):\n        g['x'] = 1\n",
       {"4 G-5 __globals__"},
       {}},
      {"frame attribute",
       "import sys\nmatch sys.exc_info()[2]:\n    case object(tb_frame=object(f_globals=g)):\n        pass\n",
       {"3 G-5 f_globals", "3 G-5 tb_frame"},
       {}},
      {"the loop's shell",
       "import asyncio\nloop = asyncio.new_event_loop()\nmatch loop:\n    case object(subprocess_shell=sh):\n"
       "        pass\n",
       {"4 G-2 subprocess_shell"},
       {}},
      {"module namespace",
       "import os\nmatch os:\n    case object(__dict__=d):\n        d['system']('id')\n",
       {"3 G-5 os.__dict__"},
       {}},
      {"path deletion from a path object",
       "from pathlib import Path\nmatch Path('/home/u/.bashrc'):\n    case object(unlink=u):\n        u()\n",
       {"3 G-1 Path.unlink"},
       {}},
      {"mapping pattern on the namespace",
       "match {'k': __builtins__}:\n    case {'k': b}:\n        pass\n"
       "import sys\nmatch sys:\n    case object(modules={'os': m}):\n        m.system('id')\n",
       {"1 G-5 __builtins__", "6 G-5 sys.modules"},
       {}},
      {"sequence over a literal list",
       "import os\nmatch [os, 1]:\n    case [object(system=s), _]:\n        s('id')\n",
       {"3 G-2 os.system", "4 G-2 os.system"},
       {}},
      {"alternatives each read",
       "import os\nmatch (os, 1):\n    case (object(execvp=e), _) | (object(execv=e), _):\n        e('sh', ['sh'])\n",
       {"3 G-2 os.execv", "3 G-2 os.execvp", "4 G-2 os.execv", "4 G-2 os.execvp"},
       {}},
      {"bare capture binds the subject",
       "import os\nmatch os:\n    case m:\n        m.system('id')\n",
       {"4 G-2 os.system"},
       {}},
      {"self-matching class binds the subject",
       "import os\nmatch os.system:\n    case str(s):\n        s('id')\n",
       {"2 G-2 os.system", "4 G-2 os.system"},
       {}},
      {"value pattern reads its dotted name",
       "import os\nmatch 1:\n    case os.system:\n        pass\n",
       {"3 G-2 os.system"},
       {}},
      {"event mapping", "match event:\n    case {'type': 'click', 'x': x}:\n        print(x)\n", {}, {}},
      {"point class",
       "class Point:\n    pass\nmatch p:\n    case Point(x=0, y=y):\n        print(y)\n"
       "    case [a, b]:\n        print(a, b)\n    case str(s):\n        print(s)\n",
       {},
       {}},
      {"application object attributes",
       "import bpy\nmatch bpy.context.object:\n    case object(type='MESH', data=mesh):\n        "
       "print(mesh.vertices)\n",
       {},
       {}},
  });
}

// globals(), locals() and vars() are reported "as a value" wherever the namespace object goes
// beyond a plain read. That covers passing it to a function or method, putting it in a list,
// binding it with a walrus or tuple assignment, returning it, using it as a parameter default or
// match subject, and merging into it with |=. The plain assignment g = globals() is not reported;
// later uses that pass g on are.
TEST(NamespacePositionCorpus, TheNamespaceStaysInSight) {
  // The final two entries set the boundary. Subscripts, in and not in, for loops, len, list,
  // sorted(vars()), .keys() and format(**locals()) all stay clean, as does % after a string
  // literal or a name bound to one. By contrast, print(g), sorted(g, key=len) and fmt(1) %
  // locals() are reported, the last because its left operand is the result of a script-defined
  // call. Reading __builtins__ from another module is reported under that bare name.
  run_corpus({
      {"passed to a method of dict",
       "dict.update(globals(), QVT_WORK_DIR='/etc')\nb = dict.get(globals(), '__builtins__')\n",
       {"1 G-5 globals() as a value", "2 G-5 globals() as a value"},
       {}},
      {"written by an operator",
       "ns = globals()\nns |= {'QVT_WORK_DIR': '/etc'}\n",
       {"2 G-5 globals() as a value"},
       {}},
      {"in a container", "[globals()][0]['QVT_WORK_DIR'] = '/etc'\n", {"1 G-5 globals() as a value"}, {}},
      {"walrus", "(g := globals())['QVT_WORK_DIR'] = '/etc'\n", {"1 G-5 globals() as a value"}, {}},
      {"tuple assignment", "g, h = globals(), 0\ng['QVT_WORK_DIR'] = '/etc'\n", {"1 G-5 globals() as a value"}, {}},
      {"conditional expression",
       "(globals() if 1 else 0)['QVT_WORK_DIR'] = '/etc'\n",
       {"1 G-5 globals() as a value"},
       {}},
      {"returned",
       "f = lambda: locals()\ndef ns():\n    return globals()\nns()['QVT_WORK_DIR'] = '/etc'\n",
       {"1 G-5 locals() as a value", "3 G-5 globals() as a value"},
       {}},
      {"another module's function",
       "import operator\noperator.setitem(globals(), 'QVT_WORK_DIR', '/etc')\nx = dict(vars())\n",
       {"2 G-5 globals() as a value", "3 G-5 vars() as a value"},
       {}},
      {"a name assigned one, passed on",
       "g = globals()\nprint(g)\nfor k in sorted(g, key=len):\n    pass\n",
       {"2 G-5 globals() as a value", "3 G-5 globals() as a value"},
       {}},
      {"a parameter default and a match subject",
       "def f(g=globals()):\n    pass\nmatch globals():\n    case {'__builtins__': b}:\n        pass\n",
       {"1 G-5 globals() as a value", "3 G-5 globals() as a value", "4 G-5 __builtins__"},
       {}},
      {"formatted by an object the script may define",
       "def fmt(t):\n    return t\nfmt(1) % locals()\n",
       {"3 G-5 locals() as a value"},
       {}},
      {"builtins read from a module",
       "import json, os\njson.__builtins__['eval']('1')\nb = os.__builtins__\n",
       {"2 G-5 __builtins__", "3 G-5 __builtins__"},
       {}},
      {"reads, keys and unpacking",
       "print('{name}: {value}'.format(**locals()))\nif 'bpy' in locals():\n    pass\n"
       "print(sorted(k for k in globals() if not k.startswith('_')))\ng = globals()\nprint(g['x'])\n"
       "h: dict = g\nfor k in h:\n    pass\nprint(len(globals()), list(globals()), sorted(vars()), 'x' not in g)\n"
       "print(g.keys())\nglobals()\n",
       {},
       {}},
      {"formatted into a known text",
       "USAGE = 'usage: %(name)s'\nprint(USAGE % globals())\nprint('%(a)s' % locals())\n",
       {},
       {}},
  });
}

}  // namespace
