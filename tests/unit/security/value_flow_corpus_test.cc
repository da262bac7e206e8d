// Values followed wherever they flow: loop and comprehension targets, walrus
// targets, conditional and boolean expressions, unpacked displays, attributes
// of the script's own classes and objects, functions used as values, and
// objects made by the applications' factories however the factory is reached.
#include <gtest/gtest.h>

#include "guard_support.h"

namespace {

const std::string PATHLIB = "from pathlib import Path\n";
const std::string GIO = "from gi.repository import Gio\n";
const std::string UNO = "import uno\nsmgr = uno.getComponentContext().ServiceManager\n";

// A receiver whose type the script never shows is taken as a possible path. So unlink or rmdir on
// a parameter, a list element, a conditional, a method's result or type(x)(...) is reported. The
// two clean cases both pass unlink a positional argument and are not read as Path.unlink. The
// keyword-only unlink(missing_ok=True) is still reported.
TEST(ValueFlowCorpus, UnidentifiedDeletions) {
  // Each case is {name, script, expected findings, expected notes}. A finding reads as script
  // line, rule code and label: "2 G-1 Path.unlink" is p.unlink() on the script's second line.
  // Notes come from helpers such as unknown_path.
  run_corpus({
      {"a parameter's unlink", "def f(p):\n    p.unlink()\n", {"2 G-1 Path.unlink"}, {}},
      {"a list element's rmdir", "xs = []\nxs[0].rmdir()\n", {"2 G-1 Path.rmdir"}, {}},
      {"a conditional's unlink",
       "def f(a, b, c):\n    (a if c else b).unlink(missing_ok=True)\n",
       {"2 G-1 Path.unlink"},
       {}},
      {"a method's result", "def f(x):\n    x.locate().unlink()\n", {"2 G-1 Path.unlink"}, {}},
      {"type(x)(...)", "def f(x):\n    type(x)('/home/u/.bashrc').unlink()\n", {"2 G-1 Path.unlink"}, {}},
      {"Blender's collection unlink stays clean",
       "import bpy\nobj = bpy.context.object\nbpy.context.collection.objects.unlink(obj)\n",
       {},
       {}},
      {"an unlink given a keyword and an argument stays clean",
       "def f(c, o):\n    c.unlink(o, do_id_user=True)\n",
       {},
       {}},
  });
}

TEST(ValueFlowCorpus, LoopAndComprehensionTargets) {
  run_corpus({
      {"a loop over a folder deletes",
       PATHLIB + "for p in Path.home().iterdir():\n    p.unlink()\n",
       {"3 G-1 Path.unlink"},
       {}},
      {"a comprehension over a glob deletes",
       PATHLIB + "def f(d):\n    [p.unlink() for p in Path(d).glob('*')]\n",
       {"3 G-1 Path.unlink"},
       {}},
      {"a loop over the programs launches",
       GIO + "for app in Gio.AppInfo.get_all():\n    app.launch([], None)\n",
       {"3 G-2 Gio.AppInfo.launch"},
       {}},
      // A text held in a name is not read yet: the call is refused whole.
      {"a loop over literal code texts",
       "import timeit\nfor s in [\"__import__('os').system('id')\"]:\n    timeit.timeit(s)\n",
       {"3 G-5 __import__"},
       {}},
      {"a loop over rglob writes outside",
       PATHLIB + "for p in Path('/home/u').rglob('*.txt'):\n    p.write_text('x')\n",
       {"3 G-4 write_text to /home/u/**/*.txt"},
       {}},
      {"a loop over a directory's entries writes outside",
       "import os\nfor e in os.scandir('/home/u'):\n    open(e, 'w')\n",
       {"3 G-4 open() to /home/u/*"},
       {}},
      {"a walk's directories outside",
       "import os\nfor root, dirs, files in os.walk('/home/u/.config'):\n    open(os.path.join(root, 'x'), 'w')\n",
       {"3 G-4 open() to /home/u/.config/x"},
       {}},
      {"a walk of the work directory stays clean",
       "import os\nfor root, dirs, files in os.walk(QVT_WORK_DIR):\n    open(os.path.join(root, 'x'), 'w')\n"
       "for e in os.scandir(QVT_WORK_DIR):\n    open(e, 'a')\n",
       {},
       {}},
      {"a loop over a work glob stays clean",
       PATHLIB + "for p in Path(QVT_WORK_DIR).glob('*.png'):\n    print(p)\n",
       {},
       {}},
      {"writes to loop targets under the work directory stay clean",
       PATHLIB + "for p in Path(QVT_WORK_DIR).iterdir():\n    p.write_text('x')\n",
       {},
       {}},
  });
}

// Values pass through or, walrus, conditional expressions and tuple unpacking. (sys.path or [])
// and (p := sys.path) both yield sys.path. `os if c else None` keeps os as a candidate for m. `a,
// b = os, 1` pairs a with os by position. With math in the harmful branch's place, m.sqrt gives
// nothing.
TEST(ValueFlowCorpus, WalrusConditionalAndUnpacking) {
  run_corpus({
      {"a boolean expression's append",
       "import sys\ndef f(d):\n    (sys.path or []).append(d)\n",
       {"3 G-5 sys.path.append"},
       {}},
      {"a walrus target's append",
       "import sys\ndef f(d):\n    (p := sys.path).append(d)\n",
       {"3 G-5 sys.path.append"},
       {}},
      {"a conditional's value",
       "import os\ndef f(c):\n    m = os if c else None\n    m.system('id')\n",
       {"4 G-2 os.system"},
       {}},
      {"a display unpacked", "import os\na, b = os, 1\na.system('id')\n", {"3 G-2 os.system"}, {}},
      // The class of a path object is asked about inside the walk that
      // follows the name, which then meets the name again.
      {"a name remade by its own class stays within the limits",
       "def f(cls):\n    cls = type(cls)(cls.__name__, cls.__bases__, {})\n    cls.write_text('x')\n",
       {},
       {}},
      {"a harmless conditional stays clean",
       "import math\ndef f(c):\n    m = math if c else None\n    m.sqrt(2)\n",
       {},
       {}},
  });
}

// Objects from the UNO factory are typed by the service name that reaches createInstance. The name
// may arrive through a variable, an alias of the factory, __call__, getattr or string
// concatenation. Gio files keep their path through dup() and Vfs.get_file_for_path.
TEST(ValueFlowCorpus, MadeObjectsHoweverTheFactoryIsReached) {
  const std::string write = "sfa.writeFile('file:///home/u/x', stream)\n";
  // The implementation name com.sun.star.comp.ucb.SimpleFileAccess is also typed as
  // SimpleFileAccess. When the name is built as a + 'SystemShellExecute', the finding carries the
  // whole joined string as its label. In the clean case, systemPathToFileUrl on a path under
  // QVT_WORK_DIR keeps writeFile inside.
  run_corpus({
      {"a service name held in a name",
       UNO + "name = 'com.sun.star.ucb.SimpleFileAccess'\nsfa = smgr.createInstance(name)\n" + write,
       {"5 G-4 SimpleFileAccess.writeFile to /home/u/x"},
       {}},
      {"an alias of the factory",
       UNO + "f = smgr.createInstance\nsfa = f('com.sun.star.ucb.SimpleFileAccess')\nsfa.kill('file:///w/a')\n",
       {"5 G-1 SimpleFileAccess.kill"},
       {}},
      {"the factory's __call__",
       UNO + "sfa = smgr.createInstance.__call__('com.sun.star.ucb.SimpleFileAccess')\n" + write,
       {"4 G-4 SimpleFileAccess.writeFile to /home/u/x"},
       {}},
      {"the factory by getattr and the implementation's name",
       UNO + "sfa = getattr(smgr, 'createInstance')('com.sun.star.comp.ucb.SimpleFileAccess')\n" + write,
       {"4 G-4 SimpleFileAccess.writeFile to /home/u/x"},
       {}},
      {"a service file access writing inside stays clean",
       UNO + "f = smgr.createInstance\nsfa = f('com.sun.star.ucb.SimpleFileAccess')\n"
             "sfa.writeFile(uno.systemPathToFileUrl(QVT_WORK_DIR + '/x'), stream)\n",
       {},
       {}},
      {"an alias given a built service name",
       UNO + "a = 'com.sun.star.system.'\nf = smgr.createInstance\nf(a + 'SystemShellExecute').execute('x', '', 0)\n",
       {"5 G-2 com.sun.star.system.SystemShellExecute"},
       {}},
      {"a copy of a Gio.File",
       GIO + "Gio.File.new_for_path('/home/u/x').dup().replace_contents(b'x', None, False, 0, None)\n",
       {"2 G-4 Gio.File.replace_contents to /home/u/x"},
       {}},
      {"a Vfs's file",
       GIO + "Gio.Vfs.get_default().get_file_for_path('/home/u/y').replace_contents(b'x', None, False, 0, None)\n",
       {"2 G-4 Gio.File.replace_contents to /home/u/y"},
       {}},
      {"a Vfs's file inside stays clean",
       GIO + "v = Gio.Vfs.get_default()\nv.get_file_for_path(QVT_WORK_DIR + '/y').replace_contents(b'', None, False, "
             "0, None)\n"
             "Gio.File.new_for_path(QVT_WORK_DIR).get_child('a').dup().replace_contents(b'', None, False, 0, None)\n",
       {},
       {}},
  });
}

// Attributes set on the script's own classes and instances carry their values. An assignment in a
// class body, self.m set in __init__ and read in another method, and b.m set from outside are all
// followed to os. The last case checks that math.sqrt stays the module's even though a class of
// the script has an attribute of that name.
TEST(ValueFlowCorpus, MembersOfTheScriptsClassesAndObjects) {
  run_corpus({
      {"a class attribute holding a module",
       "import os\nclass Box:\n    m = os\nBox.m.system('id')\n",
       {"4 G-2 os.system"},
       {}},
      {"an instance attribute holding a module",
       "import os\nclass Box:\n    def __init__(self):\n        self.m = os\n    def run(self):\n"
       "        self.m.system('id')\n",
       {"6 G-2 os.system"},
       {}},
      {"an instance's attribute read outside",
       "import os\nclass Box:\n    pass\nb = Box()\nb.m = os\nb.m.system('id')\n",
       {"6 G-2 os.system"},
       {}},
      {"a class attribute holding code",
       "import timeit\nclass C:\n    s = \"__import__('os').system('id')\"\ntimeit.timeit(C.s)\n",
       {"4 G-5 __import__"},
       {}},
      {"an instance attribute holding a path outside",
       PATHLIB + "class Job:\n    def __init__(self):\n        self.path = Path('/home/u') / '.bashrc'\n"
                 "    def run(self):\n        self.path.write_text('x')\n",
       {"6 G-4 write_text to /home/u/.bashrc"},
       {}},
      {"an instance attribute holding a path inside stays clean",
       PATHLIB + "class Job:\n    def __init__(self):\n        self.path = Path(QVT_WORK_DIR) / 'a.txt'\n"
                 "    def run(self):\n        self.path.write_text('x')\n        print(self.path.parent)\n",
       {},
       {}},
      {"a module's attribute of the same name is the module's",
       "import os, math\nclass Box:\n    sqrt = os\nmath.sqrt(2)\n",
       {},
       {}},
  });
}

// A function passed as a value is judged at the call it finally reaches. functools.partial's
// stored arguments come before the call's own, so partial(open, p)('a') reads as open(p, 'a'). map
// pairs elements of literal lists into arguments, so map(open, [p], ['w']) reads as open(p, 'w').
TEST(ValueFlowCorpus, FunctionsUsedAsValues) {
  const std::string IMPORTS = "import functools, os\np = '/home/u/.bashrc'\n";
  // partial(os.open, p) called with a parameter as flags gives an unknown-mode note, as a direct
  // os.open would. O_WRONLY | O_CREAT is reported as a write. Harmless functions as values, such
  // as map(str, ...) and partial(max, 0) as a sort key, pass.
  run_corpus({
      {"a partial writer called",
       IMPORTS + "functools.partial(open, '/etc/cron.d/job', 'a')()\n",
       {"3 G-4 open() to /etc/cron.d/job"},
       {}},
      {"a partial writer kept under a name",
       IMPORTS + "w = functools.partial(open, p)\nw('a')\n",
       {"4 G-4 open() to /home/u/.bashrc"},
       {}},
      {"a writer mapped over literal lists",
       IMPORTS + "list(map(open, [p], ['w']))\n",
       {"3 G-4 open() to /home/u/.bashrc"},
       {}},
      {"os.open made partial judges its flags as a call does",
       IMPORTS + "def g(flags):\n    functools.partial(os.open, p)(flags)\n",
       {},
       {unknown_mode(4, "os.open")}},
      {"os.open made partial with write flags",
       IMPORTS + "functools.partial(os.open, p)(os.O_WRONLY | os.O_CREAT)\n",
       {"3 G-4 os.open to /home/u/.bashrc"},
       {}},
      {"writers inside and harmless functions as values stay clean",
       IMPORTS + "functools.partial(open, QVT_WORK_DIR + '/a', 'w')()\nlist(map(open, [QVT_WORK_DIR + '/x'], ['w']))\n"
                 "list(map(str, [p]))\nsorted([3], key=functools.partial(max, 0))\n",
       {},
       {}},
  });
}

}  // namespace
