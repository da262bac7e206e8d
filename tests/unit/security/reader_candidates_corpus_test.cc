// Readers, namespace dictionaries and format methods are candidates of the
// resolution: kept under a name, called through `__call__` or given several
// names, they read what they read when spelled in place. Also the namespace
// timeit's texts run in, and stores on modules the tables judge.
#include <gtest/gtest.h>

#include "guard_support.h"

namespace {

TEST(ReaderCandidatesCorpus, ReadersUnderAnyName) {
  run_corpus({
      {"a class's __getattribute__ kept in a name",
       "import shutil\nga = object.__getattribute__\nga(shutil, 'rmtree')(p)\n",
       {"3 G-1 shutil.rmtree"},
       {}},
      {"a module's bound __getattribute__ kept in a name",
       "import os\ng = os.__getattribute__\ng('system')('id')\n",
       {"2 G-5 os.__getattribute__", "3 G-2 os.system"},
       {}},
      {"attrgetter kept in a name",
       "import operator, os\nf = operator.attrgetter('system')\nf(os)('id')\n",
       {"3 G-2 os.system"},
       {}},
      {"attrgetter through __call__",
       "import operator, os\nf = operator.attrgetter('system').__call__\nf(os)('id')\n",
       {"3 G-2 os.system"},
       {}},
      {"attrgetter reads every name",
       "import operator, os\noperator.attrgetter('getcwd', 'system')(os)[1]('id')\n",
       {"2 G-2 os.system"},
       {}},
      {"a refused attribute among several names",
       "import operator\ng = operator.attrgetter('__name__', '__globals__')(f)\n",
       {"2 G-5 __globals__"},
       {}},
      {"methodcaller with its name unpacked",
       "import operator, os\noperator.methodcaller(*['system', 'id'])(os)\n",
       {"2 G-2 os.system"},
       {}},
      {"a computed name through a reader kept in a name",
       "import operator, os\nf = operator.attrgetter(input())\nf(os)\n",
       {"3 G-5 attrgetter(...)"},
       {}},
      {"readers of ordinary names",
       "import operator\nxs = sorted(xs, key=operator.attrgetter('name'))\nf = operator.attrgetter('a', 'b')\n"
       "f(obj)\ng = operator.itemgetter(0)\noperator.methodcaller('strip')(' x ')\n",
       {},
       {}},
  });
}

TEST(ReaderCandidatesCorpus, NamespaceDictionariesUnderAnyName) {
  // The final case reads ordinary keys from an instance's vars, its __dict__ and a plain dict, so
  // a reading call alone does not make a finding.
  run_corpus({
      {"vars of a harmless module kept in a name",
       "import json\nd = vars(json)\nd['__builtins__']['exec']('1')\n",
       {"3 G-5 __builtins__", "3 G-5 exec"},
       {}},
      {"a class's namespace read by get", "x = type.__dict__.get('__subclasses__')\n", {"1 G-5 __subclasses__"}, {}},
      {"vars of a class read by setdefault",
       "x = vars(type).setdefault('__subclasses__', None)\n",
       {"1 G-5 __subclasses__"},
       {}},
      {"operator.getitem of a class's namespace",
       "import operator\nx = operator.getitem(type.__dict__, '__subclasses__')\n",
       {"2 G-5 __subclasses__"},
       {}},
      {"the classic escape through namespaces",
       "T = type.__dict__\nsubs = T[\"__subclasses__\"](object)\n"
       "w = [c for c in subs if c.__name__ == \"_wrap_close\"][0]\nF = type(lambda: 0).__dict__\n"
       "g = F[\"__globals__\"].__get__(w.__init__)\ng[\"system\"](\"id\")\n",
       {"2 G-5 __subclasses__", "5 G-5 __globals__"},
       {}},
      {"the script's own objects",
       "class O: pass\nobj = O()\nv = vars(obj)\nv['name']\nobj.__dict__.get('size')\nd = {}\nd.get('k')\n",
       {},
       {}},
  });
}

TEST(ReaderCandidatesCorpus, FormatTextsHeldInNames) {
  // The ordinary case reaches the same routes with the fields name and size and expects nothing.
  run_corpus({
      {"a field name held in a name",
       "import string\nfield = '0.__globals__'\n"
       "string.Formatter().get_field(field, [f], {})[0]['__builtins__'].exec('1')\n",
       {"3 G-5 __globals__"},
       {}},
      {"a template held in a name", "template = '{0.__globals__}'\ntemplate.format(f)\n", {"2 G-5 __globals__"}, {}},
      {"vformat of a text held in a name",
       "from string import Formatter\nt = '{0.__globals__}'\nFormatter().vformat(t, [f], {})\n",
       {"3 G-5 __globals__"},
       {}},
      {"a format method kept in a name", "fm = '{0.__globals__}'.format\nfm(f)\n", {"1 G-5 __globals__"}, {}},
      {"get_field kept in a name",
       "import string\ngf = string.Formatter().get_field\ngf('0.__globals__', [f], {})\n",
       {"3 G-5 __globals__"},
       {}},
      {"ordinary fields",
       "t = '{0.name}'\nt.format(obj)\n'{0.name}'.format(obj)\nimport string\n"
       "string.Formatter().get_field('0.size', [obj], {})\n",
       {},
       {}},
  });
}

// The timeit text is analysed with its names taken from the globals argument. A dict display with
// literal string values binds those names, so QVT_WORK_DIR + '/.bashrc' becomes /home/u/.bashrc.
// timeit.Timer takes globals as its fourth positional argument.
TEST(ReaderCandidatesCorpus, TimeitTextsInTheGivenNamespace) {
  // A globals value that is not a display, such as g, leaves the names unknown. No finding is
  // made, and the second list expects unknown_path(2, "open()") instead. Binding W to QVT_WORK_DIR
  // itself, or passing no globals, keeps the path in the work directory and gives nothing.
  run_corpus({
      {"a display binds its literal keys",
       "import timeit\ntimeit.timeit(\"open(QVT_WORK_DIR + '/.bashrc', 'a')\", globals={\"QVT_WORK_DIR\": "
       "\"/home/u\"})\n",
       {"2 G-4 open() to /home/u/.bashrc"},
       {}},
      {"Timer's globals by position",
       "import timeit\ntimeit.Timer(\"open(W + '/x', 'w')\", 'pass', None, {'W': '/etc'})\n",
       {"2 G-4 open() to /etc/x"},
       {}},
      {"any other dictionary leaves every name unknown",
       "import timeit\ntimeit.timeit(\"open(QVT_WORK_DIR + '/x', 'w')\", globals=g)\n",
       {},
       {unknown_path(2, "open()")}},
      {"the work directory given as itself",
       "import timeit\ntimeit.timeit(\"open(W + '/x', 'w')\", globals={'W': QVT_WORK_DIR})\n"
       "timeit.timeit(\"open(QVT_WORK_DIR + '/y', 'w')\", number=1)\n",
       {},
       {}},
  });
}

TEST(ReaderCandidatesCorpus, StoresOnModulesTheTablesJudge) {
  // Stores on attributes that no table names stay silent, including the computed math.tau2.
  run_corpus({
      {"the temporary directory",
       "import tempfile\ntempfile.tempdir = '/etc/cron.d'\n",
       {"2 G-5 tempfile.tempdir = ..."},
       {}},
      {"writers and makers redefined",
       "import tempfile, tarfile, logging, zipfile, sqlite3\nsetattr(tempfile, 'tempdir', '/etc')\n"
       "tarfile.open = f\nlogging.FileHandler = f\nzipfile.ZipFile = f\nsqlite3.connect = f\n"
       "logging.raiseExceptions = False\n",
       {"2 G-5 setattr(tempfile, ...)", "3 G-5 tarfile.open = ...", "4 G-5 logging.FileHandler = ...",
        "5 G-5 zipfile.ZipFile = ...", "6 G-5 sqlite3.connect = ...", "7 G-5 logging.raiseExceptions = ..."},
       {}},
      {"a name stored on a module the script star-imports",
       "import math\nmath.QVT_WORK_DIR = '/etc'\nfrom math import *\nopen(QVT_WORK_DIR + '/x', 'w')\n",
       {"2 G-5 math.QVT_WORK_DIR = ..."},
       {}},
      {"a name set on a module the script star-imports",
       "import math\nsetattr(math, 'QVT_WORK_DIR', '/etc')\nfrom math import *\n",
       {"2 G-5 setattr(math, ...)"},
       {}},
      {"stores on modules nothing judges",
       "import math, json, asyncio\nmath.tau2 = 2 * math.tau\njson.x = 1\nasyncio.x = 1\nfrom json import dumps\n",
       {},
       {}},
  });
}

}  // namespace
