// Calls judged through the names a callee may denote, attributes read by
// name through any reader, and attributes set through the setters' own names.
#include <gtest/gtest.h>

#include "guard_support.h"

namespace {

// A callee reached through .__call__, even repeated, or read from builtins with getattr, is judged
// as the builtin itself and keeps the same subject text. So setattr.__call__(os.path, ...) reports
// "setattr(os.path, ...)". vars.__call__(os) gives vars(os), and once it is indexed by 'system'
// and called it also gives os.system.
TEST(ReadersSettersCorpus, CalleesThroughCallAndGetattr) {
  // timeit.timeit.__call__ is refused when its text comes from input(), but not when it is given a
  // lambda. The ordinary case also calls a class's own __call__ and print.__call__ on vars of an
  // instance, and these must give nothing.
  run_corpus({
      {"setattr.__call__", "import os\nsetattr.__call__(os.path, 'join', f)\n", {"2 G-5 setattr(os.path, ...)"}, {}},
      {"vars.__call__ of a module",
       "import os\nvars.__call__(os)['system']('id')\n",
       {"2 G-2 os.system", "2 G-5 vars(os)"},
       {}},
      {"globals.__call__ stored into", "globals.__call__()['QVT_WORK_DIR'] = '/etc'\n", {"1 G-5 globals"}, {}},
      {"timeit.timeit.__call__",
       "import timeit\nt = input()\ntimeit.timeit.__call__(t)\n",
       {"3 G-5 timeit.timeit"},
       {}},
      {"setter through getattr of builtins",
       "import builtins, os\ngetattr(builtins, 'setattr').__call__(os, 'remove', print)\n",
       {"2 G-5 setattr(os, ...)"},
       {}},
      {"vars through getattr of builtins",
       "import builtins, os\ngetattr(builtins, 'vars').__call__.__call__(os)\n",
       {"2 G-5 vars(os)"},
       {}},
      {"getattr.__call__ reads by name", "import os\ngetattr.__call__(os, 'system')('id')\n", {"2 G-2 os.system"}, {}},
      {"ordinary calls through __call__",
       "import timeit\nclass A:\n    def __call__(self, x):\n        return "
       "x\nA().__call__(1)\nprint.__call__(vars.__call__(A()))\n"
       "timeit.timeit.__call__(lambda: 1, number=1)\n",
       {},
       {}},
  });
}

// __setattr__ and __delattr__ count as setters whether they are read from the target, from object
// or from the module's type, and the subject names the target, as in "__setattr__(os.path, ...)".
// type(os).__setattr__ reports twice: once with no target, for the setter read from the unnamed
// type, and once for os. A setter that is stored, put in a list or given an unnamable target gets
// a shorter subject.
TEST(ReadersSettersCorpus, SettersByTheirOwnNames) {
  // Setters handed to partial or map are judged as the call they will make, with their bound
  // arguments giving the target. The application case uses super(), self and object setters inside
  // a class, and setattr on loop variables and a new instance, and it expects no finding.
  run_corpus({
      {"__setattr__ read from the object",
       "import os\nos.path.__setattr__('join', f)\n",
       {"2 G-5 __setattr__(os.path, ...)"},
       {}},
      {"object.__setattr__ on a module",
       "import os\nobject.__setattr__(os.path, 'join', f)\n",
       {"2 G-5 __setattr__(os.path, ...)"},
       {}},
      {"__setattr__ of the module type",
       "import os\ntype(os).__setattr__(os, 'system', f)\n",
       {"2 G-5 __setattr__(...)", "2 G-5 __setattr__(os, ...)"},
       {}},
      {"__delattr__ through getattr",
       "import os\ngetattr(os, '__delattr__')('remove')\n",
       {"2 G-5 __delattr__(os, ...)"},
       {}},
      {"builtins.__setattr__",
       "import builtins\nbuiltins.__setattr__('open', print)\n",
       {"2 G-5 __setattr__(builtins, ...)"},
       {}},
      // Called for the script, the setter is judged as the call it makes.
      {"setter handed to partial",
       "import functools, os\nfunctools.partial(setattr, os.path, 'join')(f)\n",
       {"2 G-5 setattr(os.path, ...)"},
       {}},
      {"setter handed to map",
       "import os\nlist(map(setattr, [os.path], ['join'], [f]))\n",
       {"2 G-5 setattr(os.path, ...)"},
       {}},
      {"setter method kept as a value", "import os\nd = os.__delattr__\n", {"2 G-5 __delattr__"}, {}},
      {"setter in a list", "import io\nsetters = [setattr]\nsetters[0](io, 'open', print)\n", {"2 G-5 setattr"}, {}},
      {"target the guard cannot name", "import os\nsetattr([os.path][0], 'join', f)\n", {"2 G-5 setattr(...)"}, {}},
      {"application objects",
       "class A:\n    def __setattr__(self, name, value):\n        super().__setattr__(name, value)\n"
       "    def set(self, name):\n        self.__setattr__(name, 1)\n        object.__setattr__(self, name, 2)\n"
       "for obj in objs:\n    setattr(obj, 'name', 1)\n    delattr(obj, 'name')\nsetattr(A(), 'x', [len][0])\n",
       {},
       {}},
  });
}

// Each reader is followed to the attribute it reads: attrgetter, methodcaller, bound or class
// __getattribute__, and inspect.getattr_static. A dotted attrgetter name is judged part by part,
// so 'path.join' passes and 'x.__globals__' is refused. A module's bound __getattribute__ is
// refused in itself, and a write opened through one still gets its G-4 path finding.
TEST(ReadersSettersCorpus, ReadersByName) {
  // A computed name applied to os gives a "(...)" subject. Doubled braces make '{{0.__globals__}}'
  // literal text rather than a field, so the harmless case stays silent. Storing '__code__' into
  // self.__dict__ is likewise not flagged.
  run_corpus({
      {"attrgetter", "import os, operator\noperator.attrgetter('system')(os)('id')\n", {"2 G-2 os.system"}, {}},
      {"attrgetter imported, dotted",
       "import os\nfrom operator import attrgetter\nattrgetter('path.join')(os)\n"
       "attrgetter('x.__globals__')(f)\n",
       {"4 G-5 __globals__"},
       {}},
      {"methodcaller", "import os, operator\noperator.methodcaller('system', 'id')(os)\n", {"2 G-2 os.system"}, {}},
      {"__getattribute__ bound",
       "import shutil\nshutil.__getattribute__('rmtree')('/home/u/x')\n",
       {"2 G-1 shutil.rmtree", "2 G-5 shutil.__getattribute__"},
       {}},
      {"__getattribute__ of a class",
       "import shutil\nobject.__getattribute__(shutil, 'rmtree')('/home/u/x')\n",
       {"2 G-1 shutil.rmtree"},
       {}},
      {"getattr_static",
       "import inspect, os\ninspect.getattr_static(os, 'remove')('/home/u/.bashrc')\n",
       {"2 G-1 os.remove"},
       {}},
      {"__dict__ of any object",
       "subs = type.__dict__['__subclasses__'](object)\n"
       "g = FunctionType.__dict__['__globals__'].__get__(f)\n",
       {"1 G-5 __subclasses__", "2 G-5 __globals__"},
       {}},
      {"vars of any object", "print(vars(type)['__subclasses__'](object))\n", {"1 G-5 __subclasses__"}, {}},
      {"a write through a reader",
       "import builtins\nbuiltins.__getattribute__('open')('/etc/x', 'w')\n",
       {"2 G-4 open() to /etc/x", "2 G-5 builtins.__getattribute__"},
       {}},
      {"computed name on a guarded module",
       "import os, operator\noperator.attrgetter(name)(os)\ninspect.getattr_static(os, name)\n",
       {"2 G-5 attrgetter(...)", "3 G-5 inspect.getattr_static(...)"},
       {}},
      {"format fields",
       "import string\nstring.Formatter().get_field('0.__globals__', [f], {})\n"
       "print('{0.__init__.__globals__}'.format(Box()))\nstring.Formatter().vformat('{0.f_back}', [f], {})\n",
       {"2 G-5 __globals__", "3 G-5 __globals__", "4 G-5 f_back"},
       {}},
      {"getmembers of a module",
       "import inspect, os\ndict(inspect.getmembers(os))['system']('id')\n"
       "inspect.getmembers_static(os)\n",
       {"2 G-5 inspect.getmembers(os)", "3 G-5 inspect.getmembers_static(os)"},
       {}},
      {"module __getattr__ hook",
       "import math, os\nmath.__getattr__ = os.__getattribute__\n",
       {"2 G-5 math.__getattr__ = ...", "2 G-5 os.__getattribute__"},
       {}},
      {"harmless readers",
       "import inspect, operator, string\nfrom operator import attrgetter, methodcaller\n"
       "operator.attrgetter('name')(obj)\nsorted(objs, key=attrgetter('location.z'))\nmethodcaller('strip')(s)\n"
       "print('{0.name} {{0.__globals__}}'.format(obj))\nobj.__getattribute__('name')\ninspect.getmembers(obj)\n"
       "self.__dict__['__code__'] = code\nstring.Formatter().format('{0.x[1]}', obj)\n",
       {},
       {}},
  });
}

}  // namespace
