// Texts known before the run: computed from literals by str's methods and
// operators, held by names bound only to such texts or by loop targets over a
// display of them, and read by readers, format fields and timeit as the
// literal texts would be. Also the script's own methods and importlib's
// lookups by distribution name.
#include <gtest/gtest.h>

#include "guard_support.h"

namespace {

TEST(LiteralTextsCorpus, ReaderNamesFoldedFromLiterals) {
  run_corpus({
      {"level name upper-cased",
       "import logging\nlevel = 'info'\nlogging.basicConfig(level=getattr(logging, level.upper()))\n",
       {},
       {}},
      {"loop over a tuple of os.path names",
       "import os\np = 'x'\nfor fn in ('exists', 'isdir', 'isfile'):\n    getattr(os.path, fn)(p)\n",
       {},
       {}},
      {"loop over a list of inkex classes",
       "import inkex\nfor cls_name in ['Rectangle', 'Circle']:\n    getattr(inkex, cls_name)\n",
       {},
       {}},
      {"loop reaches a refused name",
       "import os\nfor n in ('getcwd', 'system'):\n    getattr(os, n)('id')\n",
       {"3 G-2 os.system"},
       {}},
      {"comprehension reaches a refused name",
       "import os\n[getattr(os, n) for n in ['getcwd', 'system']]\n",
       {"2 G-2 os.system"},
       {}},
      {"name computed by str methods, through an alias",
       "import os\nf = getattr(os, ' SYS'.lower().strip() + 'tem')\nf('id')\n",
       {"2 G-2 os.system", "3 G-2 os.system"},
       {}},
      {"refused attribute by a replaced text",
       "def f():\n    pass\ng = getattr(f, '__GLOBALS__'.lower())\n",
       {"3 G-5 __globals__"},
       {}},
      {"loop reaches a path object's unlink",
       "from pathlib import Path\nfor m in ('touch', 'unlink'):\n    getattr(Path('/w/a'), m)()\n",
       {"3 G-1 Path.unlink"},
       {}},
      {"name read at run time", "import logging\ngetattr(logging, input())\n", {"2 G-5 getattr(...)"}, {}},
      {"name with an unknown value", "import os\ngetattr(os, name)\n", {"2 G-5 getattr(...)"}, {}},
  });
}

// Service, procedure and URL texts built by %, join and format are compared after folding, so the
// same constructions with ordinary parts give no finding.
TEST(LiteralTextsCorpus, ApplicationTextsFoldedFromLiterals) {
  run_corpus({
      {"service by %",
       "smgr.createInstance('com.sun.star.system.%s' % 'SystemShellExecute')\n",
       {"1 G-2 com.sun.star.system.SystemShellExecute"},
       {}},
      {"service by join",
       "smgr.createInstance('.'.join(['com', 'sun', 'star', 'system', 'SystemShellExecute']))\n",
       {"1 G-2 com.sun.star.system.SystemShellExecute"},
       {}},
      {"procedure by format",
       "pdb.lookup_procedure('plug-in-script-fu-{}'.format('eval'))\n",
       {"1 G-5 plug-in-script-fu-eval"},
       {}},
      {"address by join of a tuple",
       "desktop.loadComponentFromURL(':'.join(('macro', '///Standard.Module1.Main')), '_blank', 0, ())\n",
       {"1 G-5 macro: URL"},
       {}},
      {"ordinary service and procedure built alike",
       "smgr.createInstance('com.sun.star.%s.%s' % ('frame', 'Desktop'))\n"
       "pdb.lookup_procedure('file-{}-save'.format('png'))\n",
       {},
       {}},
  });
}

// Format fields read the namespace as plain names would. A field naming the imported system is
// reported on the format line as well as on the import line. Format text that cannot be known
// turns globals() into a G-5 finding as a value.
TEST(LiteralTextsCorpus, NamespaceReadThroughFormatFields) {
  run_corpus({
      {"format_map of locals", "name = 'a'\ncount = 2\nprint('{name}: {count}'.format_map(locals()))\n", {}, {}},
      {"Template substitute of locals",
       "import string\nname = 'a'\ncount = 2\nprint(string.Template('$name has $count').substitute(locals()))\n",
       {},
       {}},
      {"field naming a refused name",
       "from os import system\nprint('{system}'.format_map(globals()))\n",
       {"1 G-2 os.system", "2 G-2 os.system"},
       {}},
      {"field reading a refused attribute",
       "def f():\n    pass\nprint('{f.__globals__}'.format_map(locals()))\n",
       {"3 G-5 __globals__"},
       {}},
      {"format text not known", "print(input().format_map(globals()))\n", {"1 G-5 globals() as a value"}, {}},
  });
}

TEST(LiteralTextsCorpus, TimeitTextsHeldByNames) {
  run_corpus({
      {"statement and setup bound to literals",
       "import timeit\ndata = [3, 1]\nsetup = 'from __main__ import data'\nstmt = 'sorted(data)'\n"
       "timeit.timeit(stmt, setup=setup)\n",
       {},
       {}},
      {"statement bound to a literal that runs code",
       "import timeit\ns = \"__import__('os').system('id')\"\ntimeit.timeit(s)\n",
       {"3 G-5 __import__"},
       {}},
      {"statement from a loop over a list",
       "import timeit\nfor s in [\"__import__('os').system('id')\"]:\n    timeit.timeit(s)\n",
       {"3 G-5 __import__"},
       {}},
  });
}

TEST(LiteralTextsCorpus, OwnClassMethods) {
  const std::string own_class =
      "class Mine:\n"
      "    def create_connection(self):\n"
      "        return 1\n"
      "    def load_module(self):\n"
      "        return 2\n"
      "    def _evaluate(self):\n"
      "        return 3\n"
      "    def run(self):\n"
      "        self.create_connection()\n"
      "        self.load_module()\n"
      "        return self._evaluate()\n";
  // create_connection called on self, on an instance of Mine or on self in a subclass resolves to
  // the script's own method and gives nothing. Called on the socket module, on an unknown object
  // or on self of an unrelated class, it gives G-3.
  run_corpus({
      {"called on self", own_class, {}, {}},
      {"called on an instance", own_class + "c = Mine()\nc.create_connection()\nMine().load_module()\n", {}, {}},
      {"inherited from the script's class",
       own_class + "class Sub(Mine):\n    def go(self):\n        self.create_connection()\n",
       {},
       {}},
      {"on the socket module",
       own_class + "import socket\nsocket.create_connection(('h', 1))\n",
       {"12 G-3 import socket", "13 G-3 socket.create_connection"},
       {}},
      {"on an object that is not the script's",
       own_class + "loop.create_connection(('h', 1))\n",
       {"12 G-3 create_connection"},
       {}},
      {"on self of a class without the method",
       own_class + "class Other:\n    def go(self):\n        self.create_connection()\n",
       {"14 G-3 create_connection"},
       {}},
      // A function that binds its `self` otherwise has no read of it exempted;
      // the methods' own `self` stay theirs.
      {"on self rebound",
       own_class + "def f(self):\n    self = loop\n    self.create_connection()\n",
       {"14 G-3 create_connection"},
       {}},
      {"on self rebound in the method",
       own_class + "class Other(Mine):\n    def go(self):\n        self = loop\n        self.create_connection()\n",
       {"15 G-3 create_connection"},
       {}},
  });
}

TEST(LiteralTextsCorpus, ImportlibMetadataLookups) {
  run_corpus({
      {"lookups by distribution name",
       "from importlib.metadata import version, metadata, requires, files, distribution, packages_distributions\n"
       "print(version('numpy'), requires('numpy'))\n",
       {},
       {}},
      {"entry points import by name",
       "from importlib.metadata import entry_points\n",
       {"1 G-5 from importlib.metadata import ...", "1 G-5 importlib.metadata.entry_points"},
       {}},
      {"entry point class",
       "from importlib.metadata import version, EntryPoint\n",
       {"1 G-5 from importlib.metadata import ...", "1 G-5 importlib.metadata.EntryPoint"},
       {}},
  });
}

}  // namespace
