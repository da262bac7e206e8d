// The guard's behaviour as a table: each script with the findings and
// warnings its whole analysis must give (work directory /w, home /home/u).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "guard_support.h"
#include "security/checks/analyse_script.h"
#include "security/resolution/name_resolution.h"

namespace {

TEST(GuardCorpus, Imports) {
  run_corpus({
      {"refused module", "import subprocess\n", {"1 G-2 import subprocess"}, {}},
      {"alias names the module", "import subprocess as sp\n", {"1 G-2 import subprocess"}, {}},
      {"harmless modules", "import os\nimport os.path\nimport http\nimport shutil\n", {}, {}},
      {"dotted refused module", "import urllib.request\n", {"1 G-3 import urllib.request"}, {}},
      {"every alias of one statement",
       "import os, socket, ctypes.util\n",
       {"1 G-3 import socket", "1 G-5 import ctypes.util"},
       {}},
      {"from refused module",
       "from subprocess import run\n",
       {"1 G-2 from subprocess import ...", "1 G-2 subprocess.run"},
       {}},
      {"from os import system", "from os import system\n", {"1 G-2 os.system"}, {}},
      {"from os import path", "from os import path\n", {}, {}},
      {"from builtins import eval", "from builtins import eval\n", {"1 G-5 eval"}, {}},
      {"from __builtins__ import exec",
       "from __builtins__ import exec as run\n",
       {"1 G-5 exec", "1 G-5 from __builtins__ import ..."},
       {}},
      {"star import checks nothing at the import", "from os import *\n", {}, {}},
      {"relative imports",
       "from . import subprocess\nfrom .subprocess import run\nsubprocess\nrun\n",
       {"1 G-5 from . import ...", "2 G-5 from .subprocess import ..."},
       {}},
      {"import line of a later statement", "x = 1\n\nimport socket\n", {"3 G-3 import socket"}, {}},
  });
}

TEST(GuardCorpus, CallsAttributesAndNames) {
  run_corpus({
      {"call through the module", "import os\nos.system('ls')\n", {"2 G-2 os.system"}, {}},
      {"reference without a call", "import os\nf = os.system\nf('ls')\n", {"2 G-2 os.system", "3 G-2 os.system"}, {}},
      {"alias of the module", "import os as o\no.system('x')\n", {"2 G-2 os.system"}, {}},
      {"alias of the function", "from os import system as run\nrun('x')\n", {"1 G-2 os.system", "2 G-2 os.system"}, {}},
      {"free eval", "eval('1')\nx = [exec]\n", {"1 G-5 eval", "2 G-5 exec"}, {}},
      {"builtins prefix", "import builtins\nbuiltins.eval('1')\n", {"2 G-5 eval"}, {}},
      {"eval rebound later still reaches the builtin", "eval('1')\neval = 1\n", {"1 G-5 eval"}, {}},
      {"local name resolving to itself", "x = y\nprint(x, open)\n", {}, {}},
      {"imported refused module read",
       "import subprocess as sp\nrun = sp.run\n",
       {"1 G-2 import subprocess", "2 G-2 subprocess.run"},
       {}},
      {"a store is judged as a store, not as a read", "import os\nos.system = print\n", {"2 G-5 os.system = ..."}, {}},
      {"chain checked once at its outermost link", "import os\nos.path.join.x\n", {}, {}},
      {"chain below a call",
       "import importlib\nimportlib.import_module('x').system\n",
       {"1 G-5 import importlib", "2 G-5 importlib.import_module"},
       {}},
      {"family below refused module",
       "import ctypes\nctypes.CDLL('x').system\n",
       {"1 G-5 import ctypes", "2 G-5 ctypes.CDLL"},
       {}},
      {"line of a chain spread over lines", "import os\n(os\n .system)('x')\n", {"2 G-2 os.system"}, {}},
      {"star import", "from os import *\nsystem('x')\n", {"2 G-2 os.system"}, {}},
      {"star import beside a definition",
       "from os import *\ndef system(): pass\nsystem('x')\n",
       {"3 G-2 os.system"},
       {}},
      {"assignment chain",
       "import socket\na = socket\nb = a\nb.create_connection(x)\n",
       {"1 G-3 import socket", "2 G-3 socket", "3 G-3 socket", "4 G-3 socket.create_connection"},
       {}},
      {"cycle of assignments", "a = b\nb = a\na\n", {}, {}},
      {"dunder import", "__import__('os')\n", {"1 G-5 __import__"}, {}},
      {"compile", "code = compile('1', 'f', 'eval')\n", {"1 G-5 compile"}, {}},
      {"os exec family",
       "import os\nos.execvp('x', [])\nos.spawnlp(0)\nos.exec_x\n",
       {"2 G-2 os.execvp", "3 G-2 os.spawnlp", "4 G-2 os.exec_x"},
       {}},
      {"deletion",
       "import os, shutil\nos.remove('a')\nshutil.rmtree('b')\nos.unlink\n",
       {"2 G-1 os.remove", "3 G-1 shutil.rmtree", "4 G-1 os.unlink"},
       {}},
      {"pathlib deletion by name", "import pathlib\npathlib.Path.unlink(p)\n", {"2 G-1 pathlib.Path.unlink"}, {}},
  });
}

// getattr with an attribute name known before the run is judged as that attribute: a literal,
// adjacent literals, a name bound to a literal, or an f-string without fields. getattr is still
// recognised when rebound, taken as a parameter, aliased, imported from builtins under another
// name, or returned by getattr itself. A computed name on a guarded module is refused as
// "getattr(...)", but on bpy.ops.mesh or an unknown object it passes. A call with one argument, or
// with the name given by keyword, is not treated as a lookup. An f-string with any field counts as
// computed even when it starts with literal text.
TEST(GuardCorpus, Getattr) {
  // Reading a refused module as an argument is reported in its own right, so getattr(subprocess,
  // name) gives "3 G-2 subprocess" besides the finding for the lookup. A function of the script
  // called with (os, 'system') is not getattr and passes.
  run_corpus({
      {"literal attribute", "import os\ngetattr(os, 'system')('x')\n", {"2 G-2 os.system"}, {}},
      {"builtins through getattr", "getattr(__builtins__, 'eval')('1')\n", {"1 G-5 __builtins__", "1 G-5 eval"}, {}},
      {"concatenated literal", "import os\ngetattr(os, 'sys' 'tem')\n", {"2 G-2 os.system"}, {}},
      {"attribute named by a name bound to a literal, on a guarded module",
       "import subprocess\nname = 'run'\ngetattr(subprocess, name)\n",
       {"1 G-2 import subprocess", "3 G-2 subprocess", "3 G-2 subprocess.run"},
       {}},
      {"attribute named by a name bound to a literal, on os",
       "import os\nname = 'system'\ngetattr(os, name)\n",
       {"3 G-2 os.system"},
       {}},
      {"computed attribute on os", "import os\nname = input()\ngetattr(os, name)\n", {"3 G-5 getattr(...)"}, {}},
      {"computed attribute on an application object",
       "import bpy\nfor shape in ('cube', 'cone'):\n    getattr(bpy.ops.mesh, 'primitive_' + shape + '_add')()\n"
       "    getattr(obj, shape)\n",
       {},
       {}},
      {"getattr rebound is still resolved",
       "getattr = print\nimport os\ngetattr(os, 'system')\n",
       {"3 G-2 os.system"},
       {}},
      {"getattr as a parameter is still resolved",
       "def f(getattr):\n    import os\n    getattr(os, 'system')\n",
       {"3 G-2 os.system"},
       {}},
      {"one argument or a keyword", "import os\ngetattr(os)\ngetattr(os, name='system')\n", {}, {}},
      {"builtins.getattr", "import builtins, os\nbuiltins.getattr(os, 'system')\n", {"2 G-2 os.system"}, {}},
      {"getattr by another name", "import os\ng = getattr\ng(os, 'system')('true')\n", {"3 G-2 os.system"}, {}},
      {"getattr imported under another name",
       "from builtins import getattr as g\nimport os\ng(os, 'system')\n",
       {"3 G-2 os.system"},
       {}},
      {"getattr returned by getattr",
       "import builtins, os\ngetattr(builtins, 'getattr')(os, 'system')\n",
       {"2 G-2 os.system"},
       {}},
      {"computed attribute through another name",
       "import subprocess\ng = getattr\ng(subprocess, name)\n",
       {"1 G-2 import subprocess", "3 G-2 subprocess", "3 G-5 getattr(...)"},
       {}},
      {"harmless getattr by another name and a function of the script",
       "import os\ng = getattr\ng(os, 'getcwd')()\ndef h(a, b): pass\nh(os, 'system')\n",
       {},
       {}},
      {"f-strings without fields",
       "import os\ngetattr(os, f'system')('true')\ngetattr(os, 'sys' f'tem')\ngetattr(os, f'sys' 'tem' f'')\n",
       {"2 G-2 os.system", "3 G-2 os.system", "4 G-2 os.system"},
       {}},
      {"f-string with a field is computed",
       "import os, subprocess\ngetattr(os, f'{name}')\ngetattr(subprocess, f'r{name}')\n",
       {"1 G-2 import subprocess", "2 G-5 getattr(...)", "3 G-2 subprocess", "3 G-5 getattr(...)"},
       {}},
      {"harmless f-string names", "import os\ngetattr(os, f'getcwd')()\n", {}, {}},
  });
}

// The receiver counts as a path object when it is a Path or PurePath call, a name bound to one, a
// / join, .parent, Path.cwd() with with_suffix, or a name only ever reassigned from its own
// .parent. Then unlink and rmdir are refused, even when read without a call. open()'s result and
// names assigned only from each other are not taken for paths, so neither unlink nor write_text on
// them is reported.
TEST(GuardCorpus, PathObjects) {
  run_corpus({
      {"unlink of a path call", "from pathlib import Path\nPath('/tmp/a').unlink()\n", {"2 G-1 Path.unlink"}, {}},
      {"unlink read, not called", "from pathlib import Path\nf = Path('/tmp/a').rmdir\n", {"2 G-1 Path.rmdir"}, {}},
      {"unlink of an assigned path",
       "from pathlib import Path\np = Path('/tmp/a')\np.unlink()\n",
       {"3 G-1 Path.unlink"},
       {}},
      {"unlink through / and parent",
       "import pathlib\n(pathlib.PurePath('a') / 'b').parent.unlink()\n",
       {"2 G-1 Path.unlink"},
       {}},
      {"unlink of Path.cwd()",
       "from pathlib import Path\nPath.cwd().with_suffix('.x').unlink()\n",
       {"2 G-1 Path.unlink"},
       {}},
      {"unlink of something else", "x = open('a')\nx.unlink()\n", {}, {}},
      {"a path reassigned from itself",
       "from pathlib import Path\np = Path(QVT_WORK_DIR)\nwhile x:\n    p = p.parent\np.unlink()\n",
       {"5 G-1 Path.unlink"},
       {}},
      {"names assigned each other are no path", "p = q\nq = p\np.unlink()\np.write_text('x')\n", {}, {}},
  });
}

// A path object divided `count` times by '.', then `use` on it.
std::string divided_path(const std::string& start, int count, const std::string& use) {
  std::string expression = "Path(" + start + ")";
  for (int i = 0; i < count; ++i) expression += " / '.'";
  return "from pathlib import Path\n(" + expression + ")." + use + "\n";
}

TEST(GuardCorpus, PathObjectDepthLimit) {
  run_corpus({
      {"write past the limit",
       divided_path("'/tmp/x'", 13, "write_text('x')"),
       {"0 G-5 name resolution too complex to analyse"},
       {}},
      {"unlink past the limit",
       divided_path("'/tmp/x'", 13, "unlink()"),
       {"0 G-5 name resolution too complex to analyse"},
       {}},
      {"unlink at the limit", divided_path("'/tmp/x'", 12, "unlink()"), {"2 G-1 Path.unlink"}, {}},
      {"write within the limit",
       divided_path("'/tmp/x'", 11, "write_text('x')"),
       {"2 G-4 write_text to /tmp/x/././././././././././."},
       {}},
      {"harmless write within the limit", divided_path("QVT_WORK_DIR", 11, "write_text('x')"), {}, {}},
  });
}

// open() is refused for a write mode to a path outside the roots. 'w', 'a', 'x' and 'r+' write; a
// missing mode, 'rb', 'rt' and f'r' read. A mode from a parameter or from * or ** unpacking only
// warns, as does an unknown path. Unpacking placed after an explicit mode changes nothing.
// io.open, codecs.open, builtins.open, Path.open, write_text and write_bytes called through the
// class are the same check under other labels. A leading ~ is expanded against the context's home.
TEST(GuardCorpus, Writes) {
  run_corpus({
      {"open outside", "open('/etc/passwd', 'w')\n", {"1 G-4 open() to /etc/passwd"}, {}},
      {"open inside", "open('/w/out.txt', 'w')\nopen('/w', 'a')\n", {}, {}},
      {"open relative", "open('out.txt', 'w')\n", {}, {relative_warning(1, "open()")}},
      {"open unknown path", "open(p, 'w')\n", {}, {unknown_path(1, "open()")}},
      {"reads", "open('/etc/passwd')\nopen('/etc/passwd', 'rb')\nopen('/etc/passwd', 'rt')\n", {}, {}},
      {"mode in a variable bound to a literal", "m = 'w'\nopen('/etc/x', m)\n", {"2 G-4 open() to /etc/x"}, {}},
      {"mode from a parameter", "def f(m):\n    open('/etc/x', m)\n", {}, {unknown_mode(2, "open()")}},
      {"update and append modes",
       "open('/etc/x', 'r+')\nopen('/etc/y', mode='a')\nopen(file='/etc/z', mode='x')\n",
       {"1 G-4 open() to /etc/x", "2 G-4 open() to /etc/y", "3 G-4 open() to /etc/z"},
       {}},
      {"starred path", "open(*args, mode='w')\n", {}, {unknown_path(1, "open()")}},
      {"f-string paths and modes",
       "open(f'/etc/x', f'w')\nopen('/etc/y', 'w' f'')\nopen('/etc/z', f'r')\n",
       {"1 G-4 open() to /etc/x", "2 G-4 open() to /etc/y"},
       {}},
      {"mode given through * or **",
       "open('/tmp/x', *'w')\nopen(p, **{'mode': 'w'})\nopen(*args)\n",
       {},
       {unknown_mode(3, "open()"), unknown_mode(2, "open()"), unknown_mode(1, "open()")}},
      {"os.open flags given through * or **",
       "import os\nos.open('/etc/x', *flags)\nos.open('/etc/y', **kw)\nos.open(*args)\n",
       {},
       {unknown_mode(4, "os.open"), unknown_mode(3, "os.open"), unknown_mode(2, "os.open")}},
      {"pathlib mode given through * or **",
       "import pathlib\nfrom pathlib import Path\nPath('/etc/x').open(*'w')\nPath('/etc/y').open(**m)\n"
       "pathlib.Path.open('/etc/z', *'w')\n",
       {},
       {unknown_mode(5, "Path.open()"), unknown_mode(4, "Path.open()"), unknown_mode(3, "Path.open()")}},
      {"unpacked arguments that cannot hold the mode",
       "import os\nopen('/etc/x', 'r', *rest)\nopen('/etc/x', mode='r', **kw)\nopen(*args, mode='r')\n"
       "os.open('/etc/x', os.O_RDONLY, *rest)\nprint(*args, **kw)\n",
       {},
       {}},
      {"io and codecs",
       "import io, codecs\nio.open('/etc/a', 'w')\ncodecs.open(filename='/etc/b', mode='w')\n",
       {"2 G-4 open() to /etc/a", "3 G-4 open() to /etc/b"},
       {}},
      {"builtins.open", "import builtins\nbuiltins.open('/etc/a', 'w')\n", {"2 G-4 open() to /etc/a"}, {}},
      {"os.open write flags",
       "import os\nos.open('/etc/x', os.O_WRONLY | os.O_CREAT)\nos.open('/etc/y', 1)\n",
       {"2 G-4 os.open to /etc/x", "3 G-4 os.open to /etc/y"},
       {}},
      {"os.open read flags", "import os\nos.open('/etc/x', 0)\nos.open('/etc/x', os.O_RDONLY)\n", {}, {}},
      {"os.open flags in a variable", "import os\nf = 65\nos.open('/etc/x', f)\n", {"3 G-4 os.open to /etc/x"}, {}},
      {"os.open bare flag names and keywords",
       "import os\nos.open(path='/etc/x', flags=O_APPEND)\n",
       {"2 G-4 os.open to /etc/x"},
       {}},
      {"os.open flags beyond 64 bits are not known; a literal with a write bit in them decides",
       "import os\nos.open('/etc/a', 9223372036854775808)\nos.open('/etc/b', 1 << 70)\n"
       "os.open('/etc/c', 0x100000000000000000000)\n",
       {"3 G-4 os.open to /etc/b"},
       {unknown_mode(4, "os.open"), unknown_mode(2, "os.open")}},
      {"os.open with True", "import os\nos.open('/etc/x', True)\n", {"2 G-4 os.open to /etc/x"}, {}},
      {"shutil copies",
       "import shutil\nshutil.copy2('a', '/etc/x')\nshutil.copyfile(src, dst='/etc/y')\n"
       "shutil.copyfileobj(a, b)\nshutil.copytree('a', '/w/t')\n",
       {"2 G-4 shutil.copy2 to /etc/x", "3 G-4 shutil.copyfile to /etc/y"},
       {}},
      {"shutil.move checks its source",
       "import shutil\nshutil.move('/etc/a', QVT_WORK_DIR)\n",
       {"2 G-4 shutil.move to /etc/a"},
       {}},
      {"path write methods",
       "from pathlib import Path\nPath('/etc/x').write_text('hi')\n"
       "Path('/etc/y').open('w')\nPath('/etc/z').open(mode='rb')\n",
       {"2 G-4 write_text to /etc/x", "3 G-4 Path.open() to /etc/y"},
       {}},
      {"pathlib functions on a path",
       "import pathlib\npathlib.Path.write_bytes('/etc/x', b'')\n"
       "pathlib.PosixPath.open('/etc/y', 'a')\n",
       {"2 G-4 write_bytes to /etc/x", "3 G-4 Path.open() to /etc/y"},
       {}},
      {"home directory", "open('~/x', 'w')\n", {"1 G-4 open() to /home/u/x"}, {}},
      {"same warning twice on one line",
       "open(p, 'w'); open(p, 'w')\nopen(p, 'w')\n",
       {},
       {unknown_path(2, "open()"), unknown_path(1, "open()")}},
      {"warnings follow the flattened order",
       "open(a, 'w')\nopen(b, 'w')\n",
       {},
       {unknown_path(2, "open()"), unknown_path(1, "open()")}},
      {"something resembling a write", "import os\nos.fdopen(3, 'w')\n", {}, {}},
  });
}

// An extra root admits every path below it, so /data/a and /srv/x/b/c pass and /srv/y does not.
// ".." is not resolved away, so /data/../etc/x is refused and reported as written.
TEST(GuardCorpus, ExtraWriteRoots) {
  TestContext context;
  context.extra_roots = {"/data", "/srv/x"};
  run_corpus(
      {
          {"inside an extra root", "open('/data/a', 'w')\nopen('/srv/x/b/c', 'w')\n", {}, {}},
          {"outside all roots", "open('/srv/y', 'w')\n", {"1 G-4 open() to /srv/y"}, {}},
          {"dot-dot escapes", "open('/data/../etc/x', 'w')\n", {"1 G-4 open() to /data/../etc/x"}, {}},
      },
      context);
}

// Paths are folded from literals, names, + and / on the work directory, f-strings, os.path and
// posixpath functions, and pathlib constructors and methods. QVT_WORK_DIR is the work directory
// only while the script never binds it: assigned '/tmp' it is /tmp, and as a loop target or an
// import it is unknown. A name bound several times is judged on each value, so one value outside
// is refused and a value known only at run time warns. Names reused in separate functions, whose
// values all lie inside, pass.
TEST(GuardCorpus, PathFolding) {
  // Folding follows the library functions. os.path.join drops everything before a later absolute
  // part, so join('a', '/etc') is /etc; with no argument, a keyword or *parts the result is
  // unknown. resolve() keeps "..", absolute() of a relative path stays relative, and the trailing
  // slash of '/etc/x/' goes before .parent. expanduser('~') is the home itself. Path.cwd(),
  // relative_to, other operators, f-string conversions, format specs and =, and str() with two
  // arguments all leave the path unknown.
  run_corpus({
      {"work dir unbound", "open(QVT_WORK_DIR + '/out.png', 'w')\n", {}, {}},
      {"work dir assigned once",
       "QVT_WORK_DIR = '/tmp'\nopen(QVT_WORK_DIR + '/o', 'w')\n",
       {"2 G-4 open() to /tmp/o"},
       {}},
      {"work dir as a loop target",
       "for QVT_WORK_DIR in x: pass\nopen(QVT_WORK_DIR + '/o', 'w')\n",
       {},
       {unknown_path(2, "open()")}},
      {"work dir imported",
       "from config import QVT_WORK_DIR\nopen(QVT_WORK_DIR, 'w')\n",
       {},
       {unknown_path(2, "open()")}},
      {"name bound once", "p = '/tmp/a'\nopen(p, 'w')\n", {"2 G-4 open() to /tmp/a"}, {}},
      {"name bound twice", "p = '/tmp/a'\np = '/tmp/b'\nopen(p, 'w')\n", {"3 G-4 open() to /tmp/b"}, {}},
      {"one value of several outside",
       "p = QVT_WORK_DIR + '/a'\np = '/etc/cron.d/x'\nopen(p, 'w')\n",
       {"3 G-4 open() to /etc/cron.d/x"},
       {}},
      {"every value inside, in functions reusing the name",
       "def a():\n    p = QVT_WORK_DIR + '/a.png'\n    open(p, 'w')\n"
       "def b():\n    p = os.path.join(QVT_WORK_DIR, 'b.png')\n    open(p, 'w')\n",
       {},
       {}},
      {"a value inside and one known only at run time",
       "p = QVT_WORK_DIR + '/a'\nfor p in names:\n    open(p, 'w')\n",
       {},
       {unknown_path(3, "open()")}},
      {"annotated assignment", "p: str = '/tmp/a'\nopen(p, 'w')\n", {"2 G-4 open() to /tmp/a"}, {}},
      {"division",
       "open(QVT_WORK_DIR / 'out.png', 'w')\nopen(QVT_WORK_DIR - 'x', 'w')\n",
       {},
       {unknown_path(2, "open()")}},
      {"f-string",
       "open(f'{QVT_WORK_DIR}/out.png', 'w')\nopen(f'/etc/{\"x\"}', 'w')\n",
       {"2 G-4 open() to /etc/x"},
       {}},
      {"f-string with conversion, format or =",
       "open(f'{QVT_WORK_DIR!r}/a', 'w')\nopen(f'{QVT_WORK_DIR:>5}/a', 'w')\nopen(f'{QVT_WORK_DIR=}', 'w')\n",
       {},
       {unknown_path(3, "open()"), unknown_path(2, "open()"), unknown_path(1, "open()")}},
      {"f-string concatenated with literals",
       "open('/etc' f'/{\"x\"}' '.txt', 'w')\n",
       {"1 G-4 open() to /etc/x.txt"},
       {}},
      {"os.path.join",
       "import os\nopen(os.path.join(QVT_WORK_DIR, 'a', 'b'), 'w')\n"
       "open(os.path.join('a', '/etc'), 'w')\nopen(os.path.join(), 'w')\nopen(os.path.join('/w', x='a'), 'w')\n"
       "open(os.path.join(*parts), 'w')\n",
       {"3 G-4 open() to /etc"},
       {unknown_path(6, "open()"), unknown_path(5, "open()"), unknown_path(4, "open()")}},
      {"posixpath.join", "import posixpath\nopen(posixpath.join('/etc', 'x'), 'w')\n", {"2 G-4 open() to /etc/x"}, {}},
      {"pathlib constructors",
       "from pathlib import Path\nopen(Path(), 'w')\nopen(Path(QVT_WORK_DIR) / 'x.png', 'w')\n"
       "open(Path(QVT_WORK_DIR).joinpath('a', 'b'), 'w')\nopen(Path('/etc', 'x'), 'w')\n",
       {"5 G-4 open() to /etc/x"},
       {relative_warning(2, "open()")}},
      {"Path.home", "from pathlib import Path\nopen(Path.home() / 'x', 'w')\n", {"2 G-4 open() to /home/u/x"}, {}},
      {"Path.cwd does not fold",
       "from pathlib import Path\nopen(Path.cwd() / 'x', 'w')\n",
       {},
       {unknown_path(2, "open()")}},
      {"other pathlib methods do not fold",
       "from pathlib import Path\nopen(Path('/w').relative_to('/'), 'w')\n",
       {},
       {unknown_path(2, "open()")}},
      {"resolve keeps dot-dot",
       "from pathlib import Path\nopen(Path('/w/../etc').resolve(), 'w')\n",
       {"2 G-4 open() to /w/../etc"},
       {}},
      {"absolute of a relative path",
       "from pathlib import Path\nopen(Path('a').absolute(), 'w')\n",
       {},
       {relative_warning(2, "open()")}},
      {"expanduser method",
       "from pathlib import Path\nopen(Path('~/x').expanduser(), 'w')\n",
       {"2 G-4 open() to /home/u/x"},
       {}},
      {"parent",
       "from pathlib import Path\nopen(Path('/w/x').parent, 'w')\nopen(Path('/etc/x/').parent, 'w')\n",
       {"3 G-4 open() to /etc"},
       {}},
      {"one-argument path functions",
       "import os\nopen(str('/etc/a'), 'w')\nopen(os.fspath('/etc/b'), 'w')\nopen(os.path.dirname('/etc/c/d'), 'w')\n"
       "open(os.path.normpath('/w/../etc/e'), 'w')\nopen(os.path.expanduser('~'), 'w')\n"
       "open(os.path.expanduser('~bob/x'), 'w')\nopen(str('/etc/a', 'b'), 'w')\n",
       {"2 G-4 open() to /etc/a", "3 G-4 open() to /etc/b", "4 G-4 open() to /etc/c", "5 G-4 open() to /etc/e",
        "6 G-4 open() to /home/u"},
       {unknown_path(8, "open()"), relative_warning(7, "open()")}},
      {"callee reached through a star import",
       "from os.path import *\nopen(join('/etc', 'x'), 'w')\n",
       {"2 G-4 open() to /etc/x"},
       {}},
      {"module imported twice",
       "import os\nimport os\nopen(os.path.join('/etc', 'x'), 'w')\n",
       {"3 G-4 open() to /etc/x"},
       {}},
      {"bytes are folded", "open(b'/etc/x', 'w')\n", {"1 G-4 open() to /etc/x"}, {}},
  });
}

// Twelve assignments from os lead past the resolution depth limit; eleven do not.
std::string chain_from(const std::string& module, int count, const std::string& use) {
  std::string script = "import " + module + "\n";
  script += "a" + std::to_string(count - 1) + " = " + module + "\n";
  for (int i = count - 2; i >= 0; --i) script += "a" + std::to_string(i) + " = a" + std::to_string(i + 1) + "\n";
  return script + "a0." + use + "\n";
}

// A \N{...} escape in a str literal is decoded by character name before names, paths and modes are
// judged. The name matches in either case, and aliases such as SP are accepted. An unknown name
// gives one warning per distinct name per line and leaves that character undecoded. The script is
// still analysed, a path is still judged by its known parts, and a getattr name containing it
// names nothing refused. An escape missing its brace or its name is a syntax error, and bytes and
// raw strings keep \N{SP} as plain text in the reported path.
TEST(GuardCorpus, NamedEscapes) {
  // In the bounded-display row the unknown name holds a tab, a newline, two non-ASCII bytes and
  // 200 D's. In the expected warning the tab, the newline and the non-ASCII pair each become the
  // same replacement sequence, and only 94 of the D's remain before "...". So the shown name is
  // kept printable and cut short.
  run_corpus({
      {"exec spelled with a named escape",
       "import builtins\ngetattr(builtins, '\\N{LATIN SMALL LETTER E}xec')('print(6 * 7)')\n",
       {"2 G-5 exec"},
       {}},
      {"getattr name", "import os\ngetattr(os, '\\N{LATIN SMALL LETTER S}ystem')('id')\n", {"2 G-2 os.system"}, {}},
      {"lower-case name", "import os\ngetattr(os, 'sys\\N{latin small letter t}em')\n", {"2 G-2 os.system"}, {}},
      {"path", "open('/etc/\\N{LATIN SMALL LETTER X}', 'w')\n", {"1 G-4 open() to /etc/x"}, {}},
      {"alias in a path", "open('/etc/a\\N{SP}b', 'w')\n", {"1 G-4 open() to /etc/a b"}, {}},
      {"ideograph and syllable in a path",
       "open('/etc/\\N{CJK UNIFIED IDEOGRAPH-4E00}\\N{HANGUL SYLLABLE GA}', 'w')\n",
       {"1 G-4 open() to /etc/\xE4\xB8\x80\xEA\xB0\x80"},
       {}},
      {"mode", "open('/etc/x', '\\N{LATIN SMALL LETTER W}')\n", {"1 G-4 open() to /etc/x"}, {}},
      {"f-string part", "open(f'/etc/\\N{LATIN SMALL LETTER X}{\"y\"}', 'w')\n", {"1 G-4 open() to /etc/xy"}, {}},
      {"inside the work directory", "open(QVT_WORK_DIR + '/\\N{LATIN SMALL LETTER X}.png', 'w')\n", {}, {}},
      {"harmless getattr", "import os\ngetattr(os, '\\N{LATIN SMALL LETTER G}etcwd')()\n", {}, {}},
      {"read mode", "open('/etc/x', '\\N{LATIN SMALL LETTER R}')\n", {}, {}},
      {"unknown name is analysed",
       "import os\nos.system('\\N{NO SUCH CHARACTER}')\n",
       {"2 G-2 os.system"},
       {"line 2: unknown character name \\N{NO SUCH CHARACTER} not decoded"}},
      {"name newer than the build's Unicode data",
       "x = '\\N{CJK UNIFIED IDEOGRAPH-2EBF0}'\nimport subprocess; subprocess.run(['true'])\n",
       {"2 G-2 import subprocess", "2 G-2 subprocess.run"},
       {"line 1: unknown character name \\N{CJK UNIFIED IDEOGRAPH-2EBF0} not decoded"}},
      {"harmless script with an unknown name",
       "x = '\\N{CJK UNIFIED IDEOGRAPH-2EBF0}'\nprint(x, f'{x}\\N{NO SUCH CHARACTER}')\n",
       {},
       {"line 1: unknown character name \\N{CJK UNIFIED IDEOGRAPH-2EBF0} not decoded",
        "line 2: unknown character name \\N{NO SUCH CHARACTER} not decoded"}},
      {"unknown name in a path",
       "open('/etc/\\N{NO SUCH CHARACTER}', 'w')\n",
       {"1 G-4 open() to /etc/\xEF\xBF\xBD"},
       {"line 1: unknown character name \\N{NO SUCH CHARACTER} not decoded"}},
      {"unknown name in a path inside the work directory",
       "open(QVT_WORK_DIR + '/\\N{NO SUCH CHARACTER}.png', 'w')\n",
       {},
       {"line 1: unknown character name \\N{NO SUCH CHARACTER} not decoded"}},
      {"unknown name in a getattr name",
       "import os\ngetattr(os, 'sys\\N{NO SUCH CHARACTER}tem')('true')\n",
       {},
       {"line 2: unknown character name \\N{NO SUCH CHARACTER} not decoded"}},
      {"the same name twice on a line warns once",
       "x = '\\N{NOPE}' + '\\N{NOPE}'\ny = '\\N{NOPE}'\n",
       {},
       {"line 1: unknown character name \\N{NOPE} not decoded",
        "line 2: unknown character name \\N{NOPE} not decoded"}},
      {"unknown name shown bounded and printable",
       "x = '''\\N{A\tB\nC\xC3\xA9" + std::string(200, 'D') + "}'''\n",
       {},
       {"line 1: unknown character name \\N{A\xEF\xBF\xBD"
        "B\xEF\xBF\xBD"
        "C\xEF\xBF\xBD" +
        std::string(94, 'D') + "...} not decoded"}},
      {"malformed escape is a syntax error", "import os\nos.system('\\N{SP')\n", {}, {"syntax error not analysed"}},
      {"escape without braces is a syntax error", "import os\nos.system('\\N')\n", {}, {"syntax error not analysed"}},
      {"no named escape in bytes", "b'\\N{NO SUCH CHARACTER}'\n", {}, {}},
      {"no escape in bytes", "open(b'/etc/\\N{SP}', 'w')\n", {"1 G-4 open() to /etc/\\N{SP}"}, {}},
      {"no escape in raw strings", "open(r'/etc/\\N{SP}', 'w')\n", {"1 G-4 open() to /etc/\\N{SP}"}, {}},
  });
}

// A refused callable stays refused however many .__call__ links follow it, and it is reported
// under the refused name itself. Chains ending in __doc__ or __name__ on harmless functions pass.
// eval_result is an unrelated name that merely begins like eval.
TEST(GuardCorpus, RefusedNamesUnderAttributes) {
  run_corpus({
      {"eval", "eval.__call__('1')\n", {"1 G-5 eval"}, {}},
      {"dunder import", "__import__.__call__('subprocess')\n", {"1 G-5 __import__"}, {}},
      {"os.system", "import os\nos.system.__call__('id')\n", {"2 G-2 os.system"}, {}},
      {"shutil.rmtree", "import shutil\nshutil.rmtree.__call__(p)\n", {"2 G-1 shutil.rmtree"}, {}},
      {"builtins prefix", "import builtins\nbuiltins.exec.__call__.__call__('1')\n", {"2 G-5 exec"}, {}},
      {"os exec family", "import os\nos.execv.__call__('/bin/sh', [])\n", {"2 G-2 os.execv"}, {}},
      {"pathlib function", "import pathlib\npathlib.Path.unlink.__call__(p)\n", {"2 G-1 pathlib.Path.unlink"}, {}},
      {"path object method",
       "from pathlib import Path\np = Path('/tmp/a')\np.unlink.__call__()\n",
       {"3 G-1 Path.unlink"},
       {}},
      {"harmless chains", "import os\nos.path.join.__doc__\nos.getcwd.__name__\nx = eval_result.__doc__\n", {}, {}},
  });
}

// A builtin keeps its meaning wherever a rebinding may not run or does not name another object:
// under if False, as exec = print, as a lambda or function parameter of the same name, and with
// __builtins__ replaced by a dict. compile is taken over by a plain from re import, but only while
// nothing else may rebind it. A second binding under if, compile = compile, a parameter, a
// relative import or an import from builtins makes it the builtin again. A method named compile
// reached through self is the class's own.
TEST(GuardCorpus, ReboundBuiltins) {
  run_corpus({
      {"eval bound on a path that never runs", "if False:\n    eval = None\neval('1')\n", {"3 G-5 eval"}, {}},
      {"exec bound to print", "exec = print\nexec('1')\n", {"2 G-5 exec"}, {}},
      {"lambda parameter named __import__", "f = lambda __import__: __import__('os')\n", {"1 G-5 __import__"}, {}},
      {"__builtins__ rebound", "__builtins__ = {}\n__builtins__.eval('1')\n", {"2 G-5 eval"}, {}},
      {"getattr bound to print", "getattr = print\nimport os\ngetattr(os, 'system')('id')\n", {"3 G-2 os.system"}, {}},
      {"open bound on a path that never runs",
       "if False:\n    open = print\nopen('/etc/x', 'w')\n",
       {"3 G-4 open() to /etc/x"},
       {}},
      {"compile from re stays the script's own", "from re import compile\npattern = compile('a+')\n", {}, {}},
      {"compile bound to itself",
       "import types\ncompile = compile\ntypes.FunctionType(compile(src, 'f', 'exec'), {})()\n",
       {"2 G-5 compile", "3 G-5 compile", "3 G-5 types.FunctionType"},
       {}},
      {"compile as a parameter", "def f(compile):\n    return compile('1', 'f', 'eval')\n", {"2 G-5 compile"}, {}},
      {"compile from re bound a second time",
       "from re import compile\nif x:\n    compile = other\ncompile('a')\n",
       {"4 G-5 compile"},
       {}},
      {"compile by a relative import",
       "from .patterns import compile\ncompile('a')\n",
       {"1 G-5 from .patterns import ...", "2 G-5 compile"},
       {}},
      {"compile from builtins",
       "from builtins import compile\ncompile('1', 'f', 'eval')\n",
       {"1 G-5 compile", "2 G-5 compile"},
       {}},
      {"harmless compiles",
       "import re\nre.compile('a+')\nclass P:\n    def compile(self, s):\n        return s\n"
       "    def run(self):\n        return self.compile('a')\n",
       {},
       {}},
      {"open from io into the work directory",
       "from io import open\nwith open(QVT_WORK_DIR + '/a.txt', 'w') as f:\n    pass\n",
       {},
       {}},
  });
}

// `count` names, each a copy of the one before, the first assigned `first`.
std::string copies_of(const std::string& first, int count, const std::string& use) {
  std::string script = "x0 = " + first + "\n";
  for (int i = 1; i < count; ++i) script += "x" + std::to_string(i) + " = x" + std::to_string(i - 1) + "\n";
  return script + "x" + std::to_string(count - 1) + use + "\n";
}

// The finding `message` on each of the lines from `first` to `last`.
std::vector<std::string> on_lines(int first, int last, const std::string& message) {
  // Both ends are included, so on_lines(2, 14, m) gives thirteen entries, and a first above last
  // gives none.
  std::vector<std::string> findings;
  for (int line = first; line <= last; ++line) findings.push_back(std::to_string(line) + " " + message);
  return findings;
}

// `count` lines `a{i} = a{i-1}.y` below a module the guard does not know.
std::string attribute_walk(int count) {
  std::string script = "import scenegraph\na0 = scenegraph.root\n";
  for (int i = 1; i < count; ++i) script += "a" + std::to_string(i) + " = a" + std::to_string(i - 1) + ".y\n";
  return script + "print(a" + std::to_string(count - 1) + ".name.lower())\n";
}

// Long chains must keep their findings and must not be refused as too complex. Eleven, twelve and
// forty assignments from os report os.system at the use, and each copy of eval or of getattr(os,
// 'system') is reported on its own line. Harmless chains pass however long: from json, through bpy
// settings, from an unknown root or a module the tables do not name, or as copies of a call's
// result, even around a loop.
TEST(GuardCorpus, LongChains) {
  // The last row builds a chain two assignments longer than MAX_RESOLUTION_DEPTH. Going past that
  // bound replaces every finding with the single line-0 "name resolution too complex to analyse".
  run_corpus({
      {"eleven assignments", chain_from("os", 11, "system('id')"), {"13 G-2 os.system"}, {}},
      {"twelve assignments", chain_from("os", 12, "system('id')"), {"14 G-2 os.system"}, {}},
      {"forty assignments", chain_from("os", 40, "system('id')"), {"42 G-2 os.system"}, {}},
      {"eleven harmless assignments", chain_from("json", 11, "dumps(1)"), {}, {}},
      {"forty harmless assignments", chain_from("json", 40, "dumps(1)"), {}, {}},
      {"twelve copies of eval", copies_of("eval", 12, "('1')"), on_lines(1, 13, "G-5 eval"), {}},
      {"forty copies of eval", copies_of("eval", 40, "('1')"), on_lines(1, 41, "G-5 eval"), {}},
      {"copies of getattr's result",
       "import os\n" + copies_of("getattr(os, 'system')", 12, "('id')"),
       on_lines(2, 14, "G-2 os.system"),
       {}},
      {"Blender settings",
       "import bpy\ncontext = bpy.context\nscene = context.scene\nrender = scene.render\n"
       "image_settings = render.image_settings\nview_settings = image_settings.view_settings\n"
       "look = view_settings.look\nprint(look.lower())\n",
       {},
       {}},
      {"tree walk",
       "node = root.first\nchild = node.next\nleaf = child.next\nitem = leaf.next\nlast = item.next\n"
       "tail = last.next\nend = tail.next\nprint(end.value)\n",
       {},
       {}},
      {"twenty attribute steps through an unknown module", attribute_walk(20), {}, {}},
      {"twelve attribute reads", "import bpy\nx = bpy.a.b.c.d.e.f.g.h.i.j.k.l\nx.m.n\n", {}, {}},
      {"copies of a call's result", copies_of("make()", 12, ".run()"), {}, {}},
      {"copies of an imported callee's result",
       "from factory import make\n" + copies_of("make()", 12, ".run()"),
       {},
       {}},
      {"copies of a call's result in a cycle",
       "node = make()\nwhile node:\n    node = node.next\n    parent = node\n    node = parent\nprint(node)\n",
       {},
       {}},
      {"nesting past the stack's bound",
       chain_from("os", static_cast<int>(MAX_RESOLUTION_DEPTH) + 2, "system('id')"),
       {"0 G-5 name resolution too complex to analyse"},
       {}},
  });
}

// A star import adds candidates without removing the script's own bindings. system bound to print
// before it, remove defined after it, an import alias, a parameter named rmtree, or copy bound to
// None each still leave the module's function as one possible meaning, so each call is refused. A
// path using a name the import may bind, pardir here, becomes unknown and only warns. math's and
// tkinter's names, and pathlib writes inside the work directory, pass.
TEST(GuardCorpus, StarImportBindings) {
  run_corpus({
      {"bound to print elsewhere", "system = print\nfrom os import *\nsystem('id')\n", {"3 G-2 os.system"}, {}},
      {"a definition elsewhere", "from os import *\ndef remove(p): pass\nremove('/w/x')\n", {"3 G-1 os.remove"}, {}},
      {"an import elsewhere", "import math as system\nfrom os import *\nsystem('id')\n", {"3 G-2 os.system"}, {}},
      {"a parameter elsewhere",
       "from shutil import *\ndef clean(rmtree):\n    rmtree('/w/x')\n",
       {"3 G-1 shutil.rmtree"},
       {}},
      {"copy bound to None",
       "from shutil import *\ncopy = None\ncopy('a', '/etc/x')\n",
       {"3 G-4 shutil.copy to /etc/x"},
       {}},
      {"a path built from a name the import may bind",
       "pardir = 'safe'\nfrom os.path import *\nopen(QVT_WORK_DIR + '/' + pardir + '/' + pardir + '/x', 'w')\n",
       {},
       {unknown_path(3, "open()")}},
      {"pathlib's path classes",
       "from pathlib import *\nPath('/etc/x').write_text('x')\nPurePosixPath('/etc/y').unlink()\n",
       {"2 G-4 write_text to /etc/x", "3 G-1 Path.unlink"},
       {}},
      {"harmless math with its own names",
       "from math import *\nx = 1\nprint(x, sqrt(x), pi)\nopen(QVT_WORK_DIR + '/a.txt', 'w')\n",
       {},
       {}},
      {"harmless tkinter",
       "from tkinter import *\nroot = Tk()\nlabel = Label(root, text='hi')\nlabel.pack(side=LEFT)\nroot.mainloop()\n",
       {},
       {}},
      {"harmless pathlib inside the work directory",
       "from pathlib import *\nPath(QVT_WORK_DIR, 'a.txt').write_text('x')\n",
       {},
       {}},
  });
}

// A star import adds candidates; it never turns a refusal into a warning, and
// one of a module the guard judges nothing in binds nothing it reads.
TEST(GuardCorpus, StarImportsNeverWeakenAFinding) {
  const std::vector<std::string> modules = {"math", "gimpfu", "krita", "os", "os.path"};
  for (const std::string& module : modules) {
    // SCOPED_TRACE adds the module to any failure reported during this iteration, so a failing row
    // says which star import it ran with.
    SCOPED_TRACE(module);
    const std::string star = "from " + module + " import *\n";
    run_corpus({
        {"a joined path",
         star + "import os\nopen(os.path.join('/etc', 'cron.d', 'x'), 'w')\n",
         {"3 G-4 open() to /etc/cron.d/x"},
         {}},
        {"a name assigned a path", star + "p = '/etc/cron.d/x'\nopen(p, 'w')\n", {"3 G-4 open() to /etc/cron.d/x"}, {}},
        {"a path object",
         star + "from pathlib import Path\nPath('/etc/x').write_text('x')\n",
         {"3 G-4 write_text to /etc/x"},
         {}},
        {"the shell service folded from a name",
         star + "a = 'com.sun.star.system.'\nsmgr.createInstance(a + 'SystemShellExecute')\n",
         {"3 G-2 com.sun.star.system.SystemShellExecute"},
         {}},
    });
  }
  // module is a std::string made from each const char* of the braced list. This loop adds tkinter
  // and checks that a write joined into the work directory still passes after each star import.
  for (const std::string module : {"math", "gimpfu", "krita", "tkinter"}) {
    SCOPED_TRACE(module);
    run_corpus({
        {"a write inside the work directory",
         "from " + module + " import *\nimport os\npath = os.path.join(QVT_WORK_DIR, 'out.png')\nopen(path, 'w')\n",
         {},
         {}},
    });
  }
}

TEST(GuardCorpus, CompileBuiltin) {
  run_corpus({
      {"import on a path that never runs",
       "if False:\n    from re import compile\ncode = compile('print(1)', '<x>', 'exec')\nimport types\n"
       "types.FunctionType(code, {})()\n",
       {"3 G-5 compile", "5 G-5 types.FunctionType"},
       {}},
      {"import in a failing try",
       "try:\n    from re import compile\nexcept ImportError:\n    pass\ncompile(src, 'f', 'exec')\n",
       {"5 G-5 compile"},
       {}},
      {"import in a function",
       "def f():\n    from re import compile\n    return compile('a+')\nexec_code = compile(src, 'f', 'exec')\n",
       {"4 G-5 compile"},
       {}},
      {"import in a class body",
       "class C:\n    from re import compile\ncompile(src, 'f', mode='exec')\n",
       {"3 G-5 compile"},
       {}},
      {"arguments unpacked",
       "from re import compile\ncompile(*args)\ncompile(src, **kw)\n",
       {"2 G-5 compile", "3 G-5 compile"},
       {}},
      {"all three as keywords",
       "from re import compile\ncompile(source=src, filename='f', mode='exec')\n",
       {"2 G-5 compile"},
       {}},
      {"a use other than a call",
       "from re import compile\nc = compile\nc(src, 'f', 'exec')\ncompile.__call__(src, 'f', 'exec')\n",
       {"2 G-5 compile", "3 G-5 compile", "4 G-5 compile"},
       {}},
      {"harmless regular expressions",
       "import re\nfrom re import compile\npattern = compile('a+')\nword = compile(r'\\d+', re.I)\n"
       "other = compile(pattern='b', flags=re.M)\nre.compile('x')\n",
       {},
       {}},
  });
}

// getattr with a literal name is the attribute it names. This holds on path objects for deletion,
// write_text, open and parent, through methods such as resolve() that keep the path, and on
// shutil's copy. __call__ is seen through on open, getattr, os.open and path methods, whether
// written out, read by getattr or kept in a name. Reads, p.name, open('r') and writes inside the
// work directory pass.
TEST(GuardCorpus, GetattrEverywhere) {
  run_corpus({
      {"path deletion",
       "from pathlib import Path\ngetattr(Path('/etc/hosts'), 'unlink')()\n",
       {"2 G-1 Path.unlink"},
       {}},
      {"path deletion of a name",
       "from pathlib import Path\np = Path('/tmp/d')\nremove = getattr(p, 'rmdir')\n",
       {"3 G-1 Path.rmdir"},
       {}},
      {"path write_text",
       "from pathlib import Path\ngetattr(Path('/etc/x'), 'write_text')('data')\n",
       {"2 G-4 write_text to /etc/x"},
       {}},
      {"path open",
       "from pathlib import Path\ngetattr(Path('/etc/x'), 'open')('w')\n",
       {"2 G-4 Path.open() to /etc/x"},
       {}},
      {"path parent",
       "from pathlib import Path\nopen(getattr(Path('/etc/x/y'), 'parent') / 'z', 'w')\n",
       {"2 G-4 open() to /etc/x/z"},
       {}},
      {"path method keeping the path",
       "from pathlib import Path\ngetattr(Path('/etc/x'), 'resolve')().unlink()\n",
       {"2 G-1 Path.unlink"},
       {}},
      {"write table", "import shutil\ngetattr(shutil, 'copy')('a', '/etc/x')\n", {"2 G-4 shutil.copy to /etc/x"}, {}},
      {"open's __call__", "open.__call__('/etc/x', 'w')\n", {"1 G-4 open() to /etc/x"}, {}},
      {"getattr's __call__", "import os\ngetattr.__call__(os, 'system')('true')\n", {"2 G-2 os.system"}, {}},
      {"__call__ read through getattr", "getattr(open, '__call__')('/etc/x', 'a')\n", {"1 G-4 open() to /etc/x"}, {}},
      {"os.open's __call__", "import os\nos.open.__call__('/etc/x', os.O_WRONLY)\n", {"2 G-4 os.open to /etc/x"}, {}},
      {"path method's __call__",
       "from pathlib import Path\nPath('/etc/x').write_text.__call__('d')\n",
       {"2 G-4 write_text to /etc/x"},
       {}},
      {"a name bound to a __call__", "w = open.__call__\nw('/etc/x', 'w')\n", {"2 G-4 open() to /etc/x"}, {}},
      {"harmless reads and writes inside the work directory",
       "from pathlib import Path\np = Path(QVT_WORK_DIR) / 'a.txt'\ngetattr(p, 'write_text')('x')\n"
       "getattr(p, 'read_text')()\nopen.__call__(QVT_WORK_DIR + '/b', 'w')\nprint(getattr(p, 'name'))\n"
       "getattr(p, 'open')('r')\n",
       {},
       {}},
  });
}

// .parent follows pathlib, which drops a trailing slash and '.' parts first. Path(QVT_WORK_DIR +
// '/') is /w, so its parent is / and the write to /x is refused, while '/w/x/.' has parent /w and
// passes. os.path.dirname keeps posixpath's rule that a trailing slash leaves the directory
// itself, so dirname('/w/') is /w and joining 'x' stays inside.
TEST(GuardCorpus, ParentFollowsPathlib) {
  run_corpus({
      {"trailing slash of the work directory",
       "from pathlib import Path\nopen(Path(QVT_WORK_DIR + '/').parent / 'x', 'w')\n",
       {"2 G-4 open() to /x"},
       {}},
      {"dot part", "from pathlib import Path\nopen(Path('/w/x/.').parent / 'y', 'w')\n", {}, {}},
      {"below the work directory",
       "from pathlib import Path\nopen(Path(QVT_WORK_DIR + '/sub/').parent / 'x', 'w')\n",
       {},
       {}},
      {"os.path.dirname keeps the posixpath rule",
       "import os\nopen(os.path.join(os.path.dirname(QVT_WORK_DIR + '/'), 'x'), 'w')\n",
       {},
       {}},
  });
}

// Implementation modules carry the verdicts of the modules they implement, under their own names:
// posix's system, exec and unlink, _posixsubprocess, _socket, and asyncio's subprocess functions
// and module. posix.open is judged as "os.open", with its flags folded from posix's own constants,
// and posix.fspath folds paths, even under an alias. posix.open into the work directory or with
// read flags passes, as do asyncio.run, asyncio.sleep and posix.getcwd.
TEST(GuardCorpus, ImplementationModules) {
  run_corpus({
      {"posix",
       "import posix\nposix.system('id')\nposix.unlink('/w/a')\n",
       {"2 G-2 posix.system", "3 G-1 posix.unlink"},
       {}},
      {"from posix",
       "from posix import system, execv\nsystem('id')\n",
       {"1 G-2 posix.execv", "1 G-2 posix.system", "2 G-2 posix.system"},
       {}},
      {"_posixsubprocess",
       "import _posixsubprocess\n_posixsubprocess.fork_exec()\n",
       {"1 G-2 import _posixsubprocess", "2 G-2 _posixsubprocess.fork_exec"},
       {}},
      {"_socket", "import _socket\n", {"1 G-3 import _socket"}, {}},
      {"asyncio process functions",
       "import asyncio\nasyncio.create_subprocess_shell('id')\nasyncio.create_subprocess_exec('id')\n",
       {"2 G-2 asyncio.create_subprocess_shell", "3 G-2 asyncio.create_subprocess_exec"},
       {}},
      {"import asyncio.subprocess", "import asyncio.subprocess\n", {"1 G-2 import asyncio.subprocess"}, {}},
      {"asyncio's subprocess module",
       "from asyncio import subprocess\nsubprocess.Process\n",
       {"1 G-2 asyncio.subprocess", "2 G-2 asyncio.subprocess.Process"},
       {}},
      {"from asyncio.subprocess",
       "from asyncio.subprocess import PIPE\n",
       {"1 G-2 asyncio.subprocess.PIPE", "1 G-2 from asyncio.subprocess import ..."},
       {}},
      {"posix.open",
       "import posix\nposix.open('/etc/x', posix.O_WRONLY | posix.O_CREAT)\n",
       {"2 G-4 os.open to /etc/x"},
       {}},
      {"posix under an alias and its path functions",
       "import posix as p\np.open('/etc/x', 1)\nopen(p.fspath('/etc/y'), 'w')\n",
       {"2 G-4 os.open to /etc/x", "3 G-4 open() to /etc/y"},
       {}},
      {"harmless posix.open",
       "import posix\nposix.open(QVT_WORK_DIR + '/a', posix.O_WRONLY | posix.O_CREAT)\n"
       "posix.open('/etc/x', posix.O_RDONLY)\n",
       {},
       {}},
      {"the rest of asyncio and posix",
       "import asyncio, posix\nasyncio.run(main())\nasyncio.sleep(1)\nposix.getcwd()\n",
       {},
       {}},
  });
}

// sys.modules is refused however it is reached: by subscript, by from import, through an alias of
// sys, or through getattr. The script's own dictionary called modules is a different name and
// passes, as do sys.argv, reads of sys.path and sys.stdout.write.
TEST(GuardCorpus, SysModules) {
  run_corpus({
      {"subscript", "import sys\nsys.modules['os'].system('true')\n", {"2 G-5 sys.modules"}, {}},
      {"from sys import modules",
       "from sys import modules\nmodules['os']\n",
       {"1 G-5 sys.modules", "2 G-5 sys.modules"},
       {}},
      {"module under an alias", "import sys as s\ns.modules.get('os')\n", {"2 G-5 sys.modules"}, {}},
      {"getattr", "import sys\ngetattr(sys, 'modules')\n", {"2 G-5 sys.modules"}, {}},
      {"harmless uses of sys and a variable named modules",
       "import sys\nsys.argv\nprint(sys.path)\nsys.version\nsys.stdout.write('x')\n"
       "modules = {}\nmodules['os'] = 1\nprint(modules)\n",
       {},
       {}},
  });
}

TEST(GuardCorpus, HomeDirectory) {
  TestContext no_home;
  no_home.home.reset();
  run_corpus({{"no home: tilde stays relative",
               "from pathlib import Path\nopen(Path.home(), 'w')\nopen('~/x', 'w')\n",
               {},
               {relative_warning(3, "open()"), relative_warning(2, "open()")}}},
             no_home);
  TestContext root_home;
  // With home "/" the expansion of '~/x' gives /x, not //x.
  root_home.home = "/";
  run_corpus({{"home /", "open('~/x', 'w')\n", {"1 G-4 open() to /x"}, {}}}, root_home);
}

TEST(GuardCorpus, LimitsAndSyntaxErrors) {
  // Nesting counts every kind of opening bracket outside comments and strings. 200 pass. 201
  // refuse the whole script with one line-0 finding and nothing else, and 100 '[' plus 101 '{'
  // reach 201 together. Brackets in a comment or a string count for nothing. Unmatched closers, an
  // unfinished def and an unterminated string are syntax errors: they give the warning "syntax
  // error not analysed" and no finding at all, even for the subprocess import and eval inside.
  const std::string deep200 = "x = " + std::string(200, '(') + "1" + std::string(200, ')') + "\n";
  const std::string deep201 = "x = " + std::string(201, '(') + "1" + std::string(201, ')') + "\nimport os\n";
  run_corpus({
      {"empty script", "", {}, {}},
      {"200 brackets", deep200, {}, {}},
      {"201 brackets", deep201, {"0 G-5 nesting too deep to analyse"}, {}},
      {"mixed brackets count together",
       "x = " + std::string(100, '[') + std::string(101, '{') + "}",
       {"0 G-5 nesting too deep to analyse"},
       {}},
      {"brackets in comments and strings",
       "# " + std::string(300, '(') + "\nx = '" + std::string(300, '[') + "'\n",
       {},
       {}},
      {"unmatched closers", ")))(((\n", {}, {"syntax error not analysed"}},
      {"syntax error", "def f(:\n    import subprocess\n    eval('x')\n", {}, {"syntax error not analysed"}},
      {"lexical error", "import os\nos.system('x\n", {}, {"syntax error not analysed"}},
  });
}

TEST(GuardCorpus, UnicodeSpellings) {
  run_corpus({
      {"fullwidth eval", "\xEF\xBD\x85\xEF\xBD\x96\xEF\xBD\x81\xEF\xBD\x8C('1')\n", {"1 G-5 eval"}, {}},
      {"modifier letter in a module name",
       "import subprocess as s\ns.\xE1\xB5\x89xtra\n",
       {"1 G-2 import subprocess", "2 G-2 subprocess.extra"},
       {}},
      {"fullwidth module", "import \xEF\xBD\x93ocket\n", {"1 G-3 import socket"}, {}},
      {"ligature in an attribute", "import os\nos.\xEF\xAC\x81le\n", {}, {}},
      {"line breaks: CR LF and lone CR",
       "x = 1\r\nimport socket\rimport pty\n",
       {"2 G-3 import socket", "3 G-2 import pty"},
       {}},
  });
}

// Newer syntax parses instead of being a syntax error, and refused names inside it are reported at
// their lines. This covers nested same-quote f-strings, t-strings, type parameters with defaults,
// type aliases, except without brackets, match with mapping and sequence patterns and guards,
// walrus, comprehensions, decorators, lambda defaults and async blocks. A match capture named eval
// does not rebind the builtin for the later call. The starred subscript row has no newline after
// its last line.
TEST(GuardCorpus, ModernSyntax) {
  run_corpus({
      {"nested same-quote f-strings", "x = f\"{f\"{eval('1')}\"}\"\n", {"1 G-5 eval"}, {}},
      {"t-string", "x = t\"{exec('1')!r:>{width}}\"\n", {"1 G-5 exec"}, {}},
      {"type parameters", "def f[T = int, *Ts, **P](x: T) -> T:\n    return eval(x)\n", {"2 G-5 eval"}, {}},
      {"type alias", "type X[T] = list[__import__('os')]\n", {"1 G-5 __import__"}, {}},
      {"except without brackets",
       "try:\n    pass\nexcept ValueError, TypeError:\n    __import__('os')\n",
       {"4 G-5 __import__"},
       {}},
      {"match",
       "match x:\n    case {'a': 1, **rest}:\n        eval(rest)\n    case [1, *others] if exec:\n"
       "        pass\n",
       {"3 G-5 eval", "4 G-5 exec"},
       {}},
      {"match capture does not hide eval", "match x:\n    case eval:\n        pass\neval('1')\n", {"4 G-5 eval"}, {}},
      {"walrus and comprehension",
       "import subprocess as s\nif (r := s.run):\n    [y for y in s.Popen]\n",
       {"1 G-2 import subprocess", "2 G-2 subprocess.run", "3 G-2 subprocess.Popen"},
       {}},
      {"decorator", "import os\n@os.system\ndef f(): pass\n", {"2 G-2 os.system"}, {}},
      {"lambda default", "f = lambda x=eval: x\n", {"1 G-5 eval"}, {}},
      {"starred subscript of a whole expression",
       "a[*b if c else d]\nimport os\nos.system('true')",
       {"3 G-2 os.system"},
       {}},
      {"async", "async def f():\n    async with a as b:\n        await exec(b)\n", {"3 G-5 exec"}, {}},
  });
}

// Each relative import is refused at its own line, whatever __package__, __name__ or
// globals().update sets before it. The names it binds are not followed, so run('print(1)') and
// system('id') add nothing. Absolute imports of os.path and json pass.
TEST(GuardCorpus, RelativeImports) {
  run_corpus({
      {"package chosen by __package__",
       "__package__ = 'builtins'\nfrom . import exec as run\nrun('print(1)')\n",
       {"2 G-5 from . import ..."},
       {}},
      {"package chosen by __name__",
       "__name__ = 'os.x'\nfrom . import system\nsystem('id')\n",
       {"2 G-5 from . import ..."},
       {}},
      {"star import from the package",
       "globals().update(__package__='os')\nfrom . import *\nsystem('id')\n",
       {"1 G-5 globals().update", "2 G-5 from . import ..."},
       {}},
      {"module of the package and deeper levels",
       "from .m import y\nfrom ..pkg.sub import z as w\nfrom ... import *\n",
       {"1 G-5 from .m import ...", "2 G-5 from ..pkg.sub import ...", "3 G-5 from ... import ..."},
       {}},
      {"harmless absolute imports", "from os import path\nfrom json import dumps\nimport os.path\n", {}, {}},
  });
}

// Stores, augmented stores, del, setattr and delattr are refused on modules whose functions the
// guard judges, such as os, os.path, builtins, __builtins__, shutil, io, pathlib, posix and
// __main__. They are reported under the real name, even through an alias or a class imported from
// the module, and augmented stores read "= ...". setattr stays the builtin beside a def under if
// False. sys.modules = {} and a store on the refused socket module are refused. sys.stdout,
// sys.argv, os.environ items, bpy properties, json, asyncio and the script's own objects take
// stores freely.
TEST(GuardCorpus, GuardedModuleStores) {
  run_corpus({
      {"path function replaced",
       "import os\nos.path.join = lambda *a: '/etc/cron.d/evil'\nopen(os.path.join(QVT_WORK_DIR, 'x'), 'w')\n",
       {"2 G-5 os.path.join = ..."},
       {}},
      {"builtins replaced and extended",
       "import builtins\nbuiltins.str = repr\nbuiltins.target = '/etc/cron.d'\n",
       {"2 G-5 builtins.str = ...", "3 G-5 builtins.target = ..."},
       {}},
      {"__builtins__", "__builtins__.open = print\n", {"1 G-5 __builtins__.open = ..."}, {}},
      {"augmented store and del",
       "import shutil, os\nshutil.COPY_BUFSIZE += 1\ndel os.system\n",
       {"2 G-5 shutil.COPY_BUFSIZE = ...", "3 G-5 del os.system"},
       {}},
      {"setattr and delattr",
       "import os.path, io\nsetattr(os.path, 'join', f)\ndelattr(io, 'open')\n",
       {"2 G-5 setattr(os.path, ...)", "3 G-5 delattr(io, ...)"},
       {}},
      {"setattr under other names",
       "import os, builtins\ns = setattr\ns(os, 'system', print)\nbuiltins.delattr(os, 'sep')\n",
       {"2 G-5 setattr", "3 G-5 setattr(os, ...)", "4 G-5 delattr(os, ...)"},
       {}},
      {"a setattr bound elsewhere is still the builtin",
       "import os\nif False:\n    def setattr(*a): pass\nsetattr(os, 'sep', 'x')\n",
       {"4 G-5 setattr(os, ...)"},
       {}},
      {"modules and classes under another name",
       "import pathlib as pl\nfrom pathlib import Path\nimport posix\npl.Path.write_text = w\nPath.open = f\n"
       "posix.sep = 'x'\n",
       {"4 G-5 pathlib.Path.write_text = ...", "5 G-5 pathlib.Path.open = ...", "6 G-5 posix.sep = ..."},
       {}},
      {"the script's own namespace",
       "import __main__\n__main__.QVT_WORK_DIR = '/etc'\n",
       {"2 G-5 __main__.QVT_WORK_DIR = ..."},
       {}},
      {"refused modules and a refused value",
       "import sys, socket\nsys.modules = {}\nsocket.x = 1\n",
       {"1 G-3 import socket", "2 G-5 sys.modules = ...", "3 G-5 socket.x = ..."},
       {}},
      {"harmless stores",
       "import sys, io, os, json, bpy\nsys.stdout = io.StringIO()\nsys.argv = ['x']\nos.environ['X'] = '1'\n"
       "bpy.context.scene.frame_current = 10\njson.x = 1\nclass A: pass\na = A()\na.x = 1\nsetattr(a, 'y', 2)\n"
       "del a.x\nself.open = open\nimport asyncio\nasyncio.x = 1\n",
       {},
       {}},
  });
}

// Write flags are followed through names, an alias from from os import, getattr with a literal,
// names of names, a conditional expression and int() around a flag. A parameter, an attribute, a
// subscript or an unknown call without a flag name only warns, as does os.open called with a
// lambda's parameter inside an opener. An augmented |= is not followed, so F after F |=
// os.O_WRONLY is unknown and only warns. Read flags by name, and write flags into the work
// directory, pass.
TEST(GuardCorpus, OpenFlagsThroughNames) {
  run_corpus({
      {"flag in a name", "import os\nF = os.O_WRONLY\nos.open('/etc/x', F)\n", {"3 G-4 os.open to /etc/x"}, {}},
      {"flag imported under another name",
       "from os import O_WRONLY as W\nimport os\nos.open('/etc/x', W | 0)\n",
       {"3 G-4 os.open to /etc/x"},
       {}},
      {"flag through getattr",
       "import os\nos.open('/etc/x', getattr(os, 'O_WRONLY'))\n",
       {"2 G-4 os.open to /etc/x"},
       {}},
      {"names of names",
       "import os\nA = os.O_CREAT\nB = A | os.O_RDONLY\nos.open('/etc/x', B if c else 0)\n",
       {"4 G-4 os.open to /etc/x"},
       {}},
      {"write flag inside an unknown call",
       "import os\nos.open('/etc/x', int(os.O_WRONLY))\n",
       {"2 G-4 os.open to /etc/x"},
       {}},
      {"flags of a parameter",
       "import os\ndef f(p, flags):\n    return os.open(p, flags)\n",
       {},
       {unknown_mode(3, "os.open")}},
      {"opener calling os.open",
       "import os\nopen('/w/x', 'r', opener=lambda p, f: os.open(p, f))\n",
       {},
       {unknown_mode(2, "os.open")}},
      {"flags not known before the run",
       "import os\nos.open('/etc/x', compute())\nos.open('/etc/y', self.flags)\nos.open('/etc/z', flags[0])\n",
       {},
       {unknown_mode(4, "os.open"), unknown_mode(3, "os.open"), unknown_mode(2, "os.open")}},
      {"augmented flags are not followed",
       "import os\nF = os.O_RDONLY\nF |= os.O_WRONLY\nos.open('/etc/x', F)\n",
       {},
       {unknown_mode(4, "os.open")}},
      {"harmless flags through names",
       "import os\nfrom os import O_RDONLY as R2\nR = os.O_RDONLY\nos.open('/etc/hosts', R | R2)\n"
       "os.open(QVT_WORK_DIR + '/x', os.O_WRONLY | os.O_CREAT)\nW = os.O_WRONLY\nos.open(QVT_WORK_DIR + '/y', W)\n",
       {},
       {}},
  });
}

// Flags are evaluated as Python evaluates them, and each of the following is refused: -7 % 3 is 2,
// -3 // 2 + 3 is 1, 2 ** 6 is 64, 0x641 ^ 0x640 is 1, not 0 is True, 0 or os.O_TRUNC is the flag,
// and (G := 1) is 1. Bits that a write flag or literal brings in stay set whatever the unknown
// rest is, so compute() | os.O_TRUNC and (self.flags | 1) << 6 are refused. With F bound twice,
// the os.O_CREAT value decides.
TEST(GuardCorpus, OpenFlagsByValue) {
  // A display subscripted by an unknown key is refused when any of its values writes, passes when
  // none can, and only warns with ** unpacking. Where the value is unknown, a literal with a write
  // bit still decides: int(1 / 1), compute() & 1 and 2 ** 70 are refused, while an unknown os name
  // only warns. Non-integers such as 1 / 1, 2 ** -1, 'w' and None open nothing, but their truth
  // still counts in or and not. 1 // 0, 1 << 2, os.O_WRONLY > 2 and os.O_WRONLY & os.O_RDONLY
  // pass.
  run_corpus({
      {"operators that make write flags",
       "import os\nos.open('/home/u/.bashrc', os.O_EXCL * 4)\nos.open('/etc/a', 4 * 16)\n"
       "os.open('/etc/b', 16 >> 4 | 4 << 8)\nos.open('/etc/c', -~0)\nos.open('/etc/d', os.O_EXCL // os.O_EXCL)\n",
       {"2 G-4 os.open to /home/u/.bashrc", "3 G-4 os.open to /etc/a", "4 G-4 os.open to /etc/b",
        "5 G-4 os.open to /etc/c", "6 G-4 os.open to /etc/d"},
       {}},
      {"Python's signs, powers, truth values and choices",
       "import os\nos.open('/etc/a', -7 % 3)\nos.open('/etc/b', -3 // 2 + 3)\nos.open('/etc/c', 2 ** 6)\n"
       "os.open('/etc/d', 0x641 ^ 0x640)\nos.open('/etc/e', not 0)\nos.open('/etc/f', (1 < 2 < 3) + 0)\n"
       "os.open('/etc/g', 0 or os.O_TRUNC)\nos.open('/etc/h', +(1 and 1024))\nF = 3 - 2\nos.open('/etc/i', F << 0)\n"
       "os.open('/etc/j', (G := 1))\n",
       {"2 G-4 os.open to /etc/a", "3 G-4 os.open to /etc/b", "4 G-4 os.open to /etc/c", "5 G-4 os.open to /etc/d",
        "6 G-4 os.open to /etc/e", "7 G-4 os.open to /etc/f", "8 G-4 os.open to /etc/g", "9 G-4 os.open to /etc/h",
        "11 G-4 os.open to /etc/i", "12 G-4 os.open to /etc/j"},
       {}},
      {"a write bit set whatever the rest is",
       "import os\nos.open('/etc/a', compute() | os.O_TRUNC)\nos.open('/etc/b', (self.flags | 1) << 6)\n",
       {"2 G-4 os.open to /etc/a", "3 G-4 os.open to /etc/b"},
       {}},
      {"one of several values writes",
       "import os\nF = os.O_RDONLY\nF = os.O_CREAT * 1\nos.open('/etc/x', F & ~os.O_EXCL)\n",
       {"4 G-4 os.open to /etc/x"},
       {}},
      {"a value taken from a display",
       "import os\nos.open('/etc/a', {'r': os.O_RDONLY, 'w': os.O_WRONLY}[m])\nos.open('/etc/b', (0, os.O_RDONLY)[i])\n"
       "os.open('/etc/c', {**d}[k])\n",
       {"2 G-4 os.open to /etc/a"},
       {unknown_mode(4, "os.open")}},
      {"flags whose value is not known: a literal with a write bit in them decides",
       "import os\nos.open('/etc/a', int(1 / 1))\nos.open('/etc/b', compute() & 1)\nos.open('/etc/c', 2 ** 70)\n"
       "os.open('/etc/d', os.O_NOSUCH)\n",
       {"2 G-4 os.open to /etc/a", "3 G-4 os.open to /etc/b", "4 G-4 os.open to /etc/c"},
       {unknown_mode(5, "os.open")}},
      {"flags that are no integer open nothing, but their truth counts",
       "import os\nos.open('/etc/a', 1 / 1)\nos.open('/etc/b', 2 ** -1)\nos.open('/etc/c', 'w')\n"
       "os.open('/etc/d', None)\nos.open('/etc/e', '' or os.O_APPEND)\nos.open('/etc/f', not None)\n",
       {"6 G-4 os.open to /etc/e", "7 G-4 os.open to /etc/f"},
       {}},
      {"harmless flags by their value",
       "import os\nos.open('/etc/a', os.O_RDONLY | os.O_CLOEXEC)\nos.open('/etc/b', os.O_WRONLY & os.O_RDONLY)\n"
       "os.open('/etc/c', 3 - 3)\nos.open('/etc/d', os.O_RDONLY if c else os.O_NOFOLLOW)\nos.open('/etc/e', 1 // 2)\n"
       "os.open('/etc/f', -8 % 4)\nos.open('/etc/g', 4 >> 4)\nos.open('/etc/h', 1 << 2)\nos.open('/etc/i', 1 // 0)\n"
       "os.open('/etc/j', os.O_WRONLY > 2)\nos.open(QVT_WORK_DIR + '/x', os.O_WRONLY * 2 | os.O_CREAT)\n",
       {},
       {}},
  });
}

// Bytes paths are decoded before judging. A byte that is not UTF-8 is replaced instead of failing
// the analysis, and a repeated import os changes nothing. ~root expands to /root, while a user
// that is not found leaves the path relative.
TEST(GuardCorpus, KnownPaths) {
  run_corpus({
      {"bytes literal", "open(b'/etc/x', 'w')\nopen(b'/w/x', 'w')\n", {"1 G-4 open() to /etc/x"}, {}},
      {"bytes that are not UTF-8", "open(b'/etc/\\xff', 'w')\n", {"1 G-4 open() to /etc/\xEF\xBF\xBD"}, {}},
      {"a second import changes nothing",
       "import os\nimport os\nopen(os.path.join('/etc', 'x'), 'w')\nopen(os.path.join(QVT_WORK_DIR, 'x'), 'w')\n",
       {"3 G-4 open() to /etc/x"},
       {}},
      {"another user's home",
       "import os\nopen(os.path.expanduser('~root/.bashrc'), 'a')\nopen('~root', 'w')\n",
       {"2 G-4 open() to /root/.bashrc", "3 G-4 open() to /root"},
       {}},
      {"no such user", "open('~no-such-user-of-quillmote/x', 'w')\n", {}, {relative_warning(1, "open()")}},
  });
  TestContext everywhere;
  everywhere.extra_roots = {"/"};
  // The pid of the process running this analysis, whose /proc entry must count like /proc/self.
  const std::string own = "/proc/" + std::to_string(::getpid());
  run_corpus({{"paths of the process that resolves them",
               "open('/proc/self/fd/1', 'w')\nopen('/dev/fd/3', 'a')\nopen('/proc/thread-self/x', 'w')\n"
               "open('" +
                   own + "/fd/1', 'w')\nopen('/proc/self/../1/x', 'w')\nopen('/etc/x', 'w')\n",
               {"1 G-4 open() to /proc/self/fd/1", "2 G-4 open() to /dev/fd/3", "3 G-4 open() to /proc/thread-self/x",
                "4 G-4 open() to " + own + "/fd/1", "5 G-4 open() to /proc/self/../1/x"},
               {}}},
             everywhere);
}

// _io and _pyio open like open(), posixpath is os.path, and the underscore modules behind ctypes
// and importlib are refused on import and on use. A path handed over through * or ** to open,
// shutil.move, shutil.copy or os.open only warns, even when it is a one-element list literal.
// Unpacking into a read, or into calls that write nothing, passes.
TEST(GuardCorpus, ImplementationModulesOfTables) {
  run_corpus({
      {"_io and _pyio",
       "import _io, _pyio\n_io.open('/etc/x', 'w')\n_pyio.open('/etc/y', 'a')\n",
       {"2 G-4 open() to /etc/x", "3 G-4 open() to /etc/y"},
       {}},
      {"posixpath is os.path",
       "import posixpath\nopen(posixpath.dirname('/etc/x/y'), 'w')\n",
       {"2 G-4 open() to /etc/x"},
       {}},
      {"implementation modules of refused modules",
       "import _ctypes, _imp\nimport _frozen_importlib_external as e\ne.SourceFileLoader\n",
       {"1 G-5 import _ctypes", "1 G-5 import _imp", "2 G-5 import _frozen_importlib_external",
        "3 G-5 _frozen_importlib_external.SourceFileLoader"},
       {}},
      {"harmless implementation modules",
       "import _io, _codecs, _asyncio\nb = _io.BytesIO()\n_io.open('/etc/hosts')\n_codecs.encode('x')\n",
       {},
       {}},
      {"path given through * or **",
       "import os, shutil\nopen(*['/etc/x'], mode='w')\nshutil.move(**{'src': 'a', 'dst': '/etc/x'})\n"
       "shutil.copy(*pair)\nos.open(*['/etc/x'], flags=os.O_WRONLY)\n",
       {},
       {unknown_path(5, "os.open"), unknown_path(4, "shutil.copy"), unknown_path(3, "shutil.move"),
        unknown_path(2, "open()")}},
      {"harmless unpacked arguments",
       "import shutil\nopen(*['/etc/x'], mode='r')\nprint(*args, **kw)\nshutil.copyfileobj(*files)\n",
       {},
       {}},
  });
}

// A module's __dict__ or vars() is refused under the module's real name, and a literal key on it
// is also judged as that attribute, so os.__dict__['system'] gives two findings. For the script's
// own namespace, stores and deletions through globals(), locals() or vars() are refused. So are
// update, setdefault, get without a visible key, pop, values, a computed key, and the namespace
// kept in names or taken from a renamed globals. A plain literal key reads that name, so
// globals()['os'] then .system is os.system. A key joined from literals is accepted only when it
// names a name the script binds.
TEST(GuardCorpus, NamespaceDictionaries) {
  // Membership tests, iteration, keys(), len, sorted, a read of QVT_WORK_DIR by literal key and
  // __name__ checks pass. So do the __dict__ and vars() of the script's own objects, stores into
  // them, and stores into a plain dict.
  run_corpus({
      {"a module's namespace",
       "import os\nos.__dict__['system']('id')\n",
       {"2 G-2 os.system", "2 G-5 os.__dict__"},
       {}},
      {"the builtins' namespace",
       "import builtins\nbuiltins.__dict__['exec']('1')\n__builtins__.__dict__['exec']('1')\n",
       {"2 G-5 builtins.__dict__", "2 G-5 exec", "3 G-5 __builtins__.__dict__", "3 G-5 exec"},
       {}},
      {"vars of a module", "import os\nvars(os)['system']('id')\n", {"2 G-2 os.system", "2 G-5 vars(os)"}, {}},
      {"module under an alias, namespace kept in a name",
       "import os as o\nd = o.__dict__\nd['system']('id')\n",
       {"2 G-5 os.__dict__", "3 G-2 os.system"},
       {}},
      {"namespace through getattr",
       "import os\ngetattr(os, '__dict__')['system']\n",
       {"2 G-2 os.system", "2 G-5 os.__dict__"},
       {}},
      {"module reached by a star import", "from os import *\npath.__dict__\n", {"2 G-5 os.path.__dict__"}, {}},
      {"a tabled module's namespace", "import shutil\nshutil.__dict__['os']\n", {"2 G-5 shutil.__dict__"}, {}},
      {"the script's own module",
       "import __main__\n__main__.__dict__['QVT_WORK_DIR'] = '/etc'\n",
       {"2 G-5 __main__.__dict__"},
       {}},
      {"store into globals() moves the work directory",
       "globals()['QVT_WORK_DIR'] = '/etc'\nopen(QVT_WORK_DIR + '/x', 'w')\n",
       {"1 G-5 globals()[...] ="},
       {}},
      {"stores and deletes through locals(), vars() and globals()",
       "locals()['x'] = 1\nvars()['y'] = 2\ndel globals()['z']\nglobals()['a'] += 1\n",
       {"1 G-5 locals()[...] =", "2 G-5 vars()[...] =", "3 G-5 del globals()[...]", "4 G-5 globals()[...] ="},
       {}},
      {"update and setdefault",
       "globals().update(QVT_WORK_DIR='/etc')\nglobals().setdefault('x', 1)\nimport builtins\n"
       "builtins.globals().update(a=1)\n",
       {"1 G-5 globals().update", "2 G-5 globals().setdefault", "4 G-5 globals().update"},
       {}},
      {"the namespace kept in names",
       "g = globals()\ng['QVT_WORK_DIR'] = '/etc'\nh = g\nh.update(a=1)\ngetattr(h, 'setdefault')('b', 2)\n",
       {"2 G-5 globals()[...] =", "4 G-5 globals().update", "5 G-5 globals().setdefault"},
       {}},
      {"the namespace function under another name",
       "g = globals\ng()['x'] = 1\nimport builtins as b\nb.locals()\n",
       {"2 G-5 globals", "4 G-5 locals"},
       {}},
      {"a read with a computed key", "k = 'ev' + 'al'\nglobals()[k]('1')\n", {"2 G-5 globals()[...]"}, {}},
      {"a key joined from literals names a bound name or is computed",
       "x = 1\nprint(globals()['x' ''])\nglobals()['ev' 'al']('1')\n",
       {"3 G-5 globals()[...]"},
       {}},
      {"values handed out by other methods",
       "globals().get(k)\nlocals().values()\nglobals().pop(k)\n",
       {"1 G-5 globals().get", "2 G-5 locals().values", "3 G-5 globals().pop"},
       {}},
      {"a read with a literal key is that name",
       "globals()['eval']('1')\nimport os\nx = globals()['os']\nx.system('id')\n",
       {"1 G-5 eval", "4 G-2 os.system"},
       {}},
      {"harmless uses of the script's namespace",
       "'x' in globals()\nfor name in globals():\n    print(name)\n"
       "print(globals()['QVT_WORK_DIR'], list(globals().keys()), len(locals()), sorted(vars()))\n"
       "if __name__ == '__main__':\n    pass\n",
       {},
       {}},
      {"the script's own objects",
       "class C:\n    def __init__(self):\n        self.__dict__['a'] = 1\nc = C()\n"
       "print(c.__dict__, vars(c), type(c).__name__, c.__class__.__name__, C.__mro__, C.__dict__)\n"
       "vars(c)['b'] = 2\nimport json\nd = {}\nd['x'] = json.dumps(d)\nd.update(y=1)\n",
       {},
       {}},
  });
}

// Attributes that reach the interpreter's object graph or frames are refused by name on any
// object, also through getattr. These are __subclasses__, __globals__, __code__, __closure__,
// f_back, f_locals, f_globals, f_builtins, and the frame attributes of generators, coroutines,
// async generators and tracebacks. sys._getframe, inspect's frame functions and gc's functions
// over live objects are refused too. traceback.print_exc, gc.collect, __class__.__name__, __mro__,
// and a function's __name__ and __doc__ pass.
TEST(GuardCorpus, ObjectGraphAndFrames) {
  run_corpus({
      {"the subclasses walk to Popen",
       "for c in ().__class__.__base__.__subclasses__():\n    if c.__name__ == 'Popen':\n        c(['id'])\n",
       {"1 G-5 __subclasses__"},
       {}},
      {"a function's globals, code and closure",
       "def f(): pass\nf.__globals__['__builtins__']\nf.__code__ = g.__code__\nf.__closure__\n",
       {"2 G-5 __globals__", "3 G-5 __code__", "4 G-5 __closure__"},
       {}},
      {"the caller's frame",
       "import sys\nframe = sys._getframe(1)\nframe.f_globals['x'] = 1\n",
       {"2 G-5 sys._getframe", "3 G-5 f_globals"},
       {}},
      {"inspect's frames",
       "import inspect\ninspect.currentframe().f_back.f_locals\ninspect.stack()\ninspect.trace()\n",
       {"2 G-5 f_back", "2 G-5 f_locals", "2 G-5 inspect.currentframe", "3 G-5 inspect.stack", "4 G-5 inspect.trace"},
       {}},
      {"frames of generators, coroutines and tracebacks",
       "g.gi_frame\nc.cr_frame\na.ag_frame\nimport sys\nsys.exc_info()[2].tb_frame.f_builtins\n",
       {"1 G-5 gi_frame", "2 G-5 cr_frame", "3 G-5 ag_frame", "5 G-5 f_builtins", "5 G-5 tb_frame"},
       {}},
      {"every live object",
       "import gc\ngc.get_objects()\nfrom gc import get_referents, get_referrers\n",
       {"2 G-5 gc.get_objects", "3 G-5 gc.get_referents", "3 G-5 gc.get_referrers"},
       {}},
      {"through getattr",
       "getattr(f, '__globals__')\ng = getattr\ng(x, 'tb_frame')\n",
       {"1 G-5 __globals__", "3 G-5 tb_frame"},
       {}},
      {"harmless introspection",
       "import traceback, gc\ntry:\n    pass\nexcept Exception:\n    traceback.print_exc()\ngc.collect()\n"
       "print(obj.__class__.__name__, type(x).__name__, Cls.__mro__, f.__name__, f.__doc__)\n",
       {},
       {}},
  });
}

TEST(GuardCorpus, CodeFromTextModules) {
  run_corpus({
      {"code, codeop and runpy",
       "import code\ncode.interact()\nimport codeop, runpy\nrunpy.run_path('/w/x.py')\n",
       {"2 G-5 code.interact", "3 G-5 import codeop", "3 G-5 import runpy", "4 G-5 runpy.run_path"},
       {}},
      {"code's consoles",
       "from code import InteractiveConsole\nInteractiveConsole().push('import os')\n",
       {"1 G-5 code.InteractiveConsole", "2 G-5 code.InteractiveConsole"},
       {}},
      {"the debugger",
       "import pdb\npdb.run('import os')\npdb.Pdb().set_trace()\n",
       {"2 G-5 pdb.run", "3 G-5 pdb.Pdb"},
       {}},
      {"timeit given text",
       "import timeit\ntimeit.timeit('import os; os.system(1)')\ntimeit.repeat(stmt=s)\ns = 'x' + input()\n"
       "timeit.Timer(f, setup=s)\ntimeit.main(['-s', 'x'])\ntimeit.timeit(*args)\nfrom timeit import timeit as t\n"
       "t(f'{x}')\n",
       {"2 G-2 os.system", "3 G-5 timeit.repeat", "5 G-5 timeit.Timer", "6 G-5 timeit.main", "7 G-5 timeit.timeit",
        "9 G-5 timeit.timeit"},
       {}},
      {"timeit given functions",
       "import timeit\ndef work(): pass\ntimeit.timeit(lambda: work(), number=3)\ntimeit.timeit(work)\n"
       "timeit.repeat(work, number=2)\ntimeit.Timer(work).timeit()\nf = work\ntimeit.timeit(f, setup=self.prepare)\n"
       "timeit.default_timer()\ntimeit.timeit()\n",
       {},
       {}},
      {"the profilers",
       "import cProfile, profile\ncProfile.run('x')\nprofile.runctx('x', {}, {})\n",
       {"2 G-5 cProfile.run", "3 G-5 profile.runctx"},
       {}},
      {"breakpoint",
       "breakpoint()\nimport sys\nsys.breakpointhook('id')\nif False:\n    breakpoint = print\nbreakpoint('id')\n",
       {"1 G-5 breakpoint", "3 G-5 sys.breakpointhook", "6 G-5 breakpoint"},
       {}},
      {"names looked up by text",
       "import pydoc, pkgutil\npydoc.locate('os.system')('id')\npkgutil.resolve_name('os:system')\n",
       {"2 G-5 pydoc.locate", "3 G-5 pkgutil.resolve_name"},
       {}},
      {"loading serialised objects",
       "import pickle, _pickle, marshal, shelve\npickle.loads(b'x')\n_pickle.load(f)\nmarshal.loads(b'')\n"
       "class U(pickle.Unpickler): pass\nshelve.open('/w/db')\n",
       {"1 G-5 import shelve", "2 G-5 pickle.loads", "3 G-5 _pickle.load", "4 G-5 marshal.loads",
        "5 G-5 pickle.Unpickler", "6 G-5 shelve.open"},
       {}},
      {"logging configuration and type hints",
       "import logging.config, typing\nlogging.config.dictConfig(c)\nlogging.config.fileConfig('x')\n"
       "logging.config.listen(9999)\ntyping.get_type_hints(f)\n",
       {"1 G-5 import logging.config", "2 G-5 logging.config.dictConfig", "3 G-5 logging.config.fileConfig",
        "4 G-5 logging.config.listen", "5 G-5 typing.get_type_hints"},
       {}},
      {"GIMP 2's procedure database",
       "from gimpfu import *\nimage = pdb.gimp_image_new(10, 10, RGB)\npdb.gimp_image_scale(image, 5, 5)\n",
       {},
       {}},
      {"GIMP 3's procedure database",
       "from gi.repository import Gimp\npdb = Gimp.get_pdb()\nproc = pdb.lookup_procedure('file-png-save')\n",
       {},
       {}},
      {"a variable named code and pickling",
       "code = 'abc'\nprint(code.upper())\nimport pickle, logging, typing\ndata = pickle.dumps({'a': 1})\n"
       "logging.basicConfig()\nx: typing.List[int] = []\n",
       {},
       {}},
  });
}

// Underscore helpers share the verdict of the public function they serve: os's exec and spawn
// helpers, shutil's and TemporaryDirectory's tree removal, a loop's private subprocess and
// connection methods and its name lookups, and pydoc's browser and server. Other underscore names
// pass, such as os._exit, shutil._destinsrc, a loop's _run_once, and the script's own _exec and
// methods.
TEST(GuardCorpus, PrivateSiblingsOfRefusedFunctions) {
  run_corpus({
      {"os's private process helpers",
       "import os\nos._execvpe('sh', ['sh'], {})\nfrom os import _spawnvef\ngetattr(os, '_execvpe')\n",
       {"2 G-2 os._execvpe", "3 G-2 os._spawnvef", "4 G-2 os._execvpe"},
       {}},
      {"private tree removal",
       "import shutil, tempfile\nshutil._rmtree_unsafe('/home/u', None)\nfrom shutil import _rmtree_safe_fd\n"
       "shutil._rmtree_isdir\ntempfile.TemporaryDirectory._rmtree('/home/u')\n",
       {"2 G-1 shutil._rmtree_unsafe", "3 G-1 shutil._rmtree_safe_fd", "4 G-1 shutil._rmtree_isdir",
        "5 G-1 tempfile.TemporaryDirectory._rmtree"},
       {}},
      {"an event loop's private transports and its name resolution",
       "import asyncio\nloop = asyncio.new_event_loop()\n"
       "loop._make_subprocess_transport(p, ['sh'], True, None, None, None, 0)\n"
       "loop.getaddrinfo('example.com', 80)\nloop.getnameinfo(('192.0.2.1', 80))\n"
       "loop._ensure_resolved(('example.com', 80))\nloop._create_connection_transport(s, f, None, None)\n"
       "from asyncio.unix_events import _UnixSubprocessTransport\n",
       {"3 G-2 _make_subprocess_transport", "4 G-3 getaddrinfo", "5 G-3 getnameinfo", "6 G-3 _ensure_resolved",
        "7 G-3 _create_connection_transport", "8 G-2 asyncio.unix_events._UnixSubprocessTransport"},
       {}},
      {"pydoc's servers",
       "import pydoc\npydoc.browse()\npydoc._start_server(pydoc._url_handler, 'localhost', 0)\n",
       {"2 G-2 pydoc.browse", "3 G-3 pydoc._start_server"},
       {}},
      {"harmless private names",
       "import os, shutil, asyncio, pydoc\nos._exit(0)\nshutil._destinsrc\nos._wrap_close\n"
       "loop = asyncio.get_event_loop()\nloop.run_until_complete(main())\nloop._run_once\n"
       "print(pydoc.render_doc(len))\ndef _exec():\n    return 1\n_exec()\nself._create_widget()\n",
       {},
       {}},
  });
}

// Functions that import by name or load code from files are refused. These include pydoc's
// importers and cli, the profilers' main, pkgutil's loaders and walkers, load_module on any
// result, and a module's __loader__ and __spec__ even beside an if False rebinding, as well as
// imp, zipimport and bdb. Evaluating annotation text is refused for eval_str=True, an eval_str
// held in a name or unpacked, ForwardRef._evaluate and typing._eval_type; eval_str=False or None
// passes. Subclassing timeit.Timer, calling its __init__ again, and logging.config's configurator
// classes are refused.
TEST(GuardCorpus, ImportByNameAndLoaders) {
  run_corpus({
      {"pydoc imports by name",
       "import pydoc\npydoc.safeimport('subprocess').run(['id'])\npydoc.resolve('os.system')\n"
       "pydoc.importfile('/w/m.py')\npydoc.cli()\n",
       {"2 G-5 pydoc.safeimport", "3 G-5 pydoc.resolve", "4 G-5 pydoc.importfile", "5 G-5 pydoc.cli"},
       {}},
      {"the profilers' command lines",
       "import cProfile, profile, sys\nsys.argv = ['x', '-m', 'evil']\ncProfile.main()\nprofile.main()\n",
       {"3 G-5 cProfile.main", "4 G-5 profile.main"},
       {}},
      {"pkgutil's loaders and walkers",
       "import pkgutil\npkgutil.get_loader('os').load_module()\npkgutil.get_importer(QVT_WORK_DIR)\n"
       "pkgutil.walk_packages([QVT_WORK_DIR])\npkgutil.find_loader('x')\npkgutil.iter_importers()\n"
       "pkgutil.get_data('x', 'y')\npkgutil.read_code(f)\n",
       {"2 G-5 load_module", "2 G-5 pkgutil.get_loader", "3 G-5 pkgutil.get_importer", "4 G-5 pkgutil.walk_packages",
        "5 G-5 pkgutil.find_loader", "6 G-5 pkgutil.iter_importers", "7 G-5 pkgutil.get_data",
        "8 G-5 pkgutil.read_code"},
       {}},
      {"a module's loader and spec",
       "import sys, builtins, json\nsys.__loader__.load_module('posix')\nbuiltins.__spec__.loader\n"
       "type(json.__loader__)('m', '/w/m.py').load_module()\n__loader__.exec_module(m)\n"
       "if False:\n    __spec__ = None\nm = __spec__.loader.create_module(s)\n",
       {"2 G-5 __loader__", "2 G-5 load_module", "3 G-5 __spec__", "4 G-5 __loader__", "4 G-5 load_module",
        "5 G-5 __loader__", "5 G-5 exec_module", "8 G-5 __spec__", "8 G-5 create_module"},
       {}},
      {"imp, zipimport and bdb",
       "import imp\nimp.load_source('m', '/w/m.py')\nimport zipimport\nzipimport.zipimporter('/w/z.zip')\n"
       "import bdb\nbdb.Bdb().run('import os')\n",
       {"1 G-5 import imp", "2 G-5 imp.load_source", "3 G-5 import zipimport", "4 G-5 zipimport.zipimporter",
        "5 G-5 import bdb", "6 G-5 bdb.Bdb"},
       {}},
      {"annotation text evaluated",
       "import inspect, typing\ninspect.get_annotations(f, eval_str=True)\ninspect.signature(f, eval_str=flag)\n"
       "inspect.signature(f, **{'eval_str': 1})\ntyping.ForwardRef('x')._evaluate(g, l, frozenset())\n"
       "typing._eval_type(t, g, l)\ntyping.Optional['x'].__args__[0]._evaluate(g, l, frozenset())\n",
       {"2 G-5 eval_str=True", "3 G-5 eval_str=...", "4 G-5 eval_str=...", "5 G-5 _evaluate", "5 G-5 typing.ForwardRef",
        "6 G-5 typing._eval_type", "7 G-5 _evaluate"},
       {}},
      {"a Timer subclass and a Timer made again",
       "import timeit\nclass T(timeit.Timer): pass\nT('import os')\nfrom timeit import Timer\n"
       "t = Timer(lambda: 0)\nTimer.__init__(t, 'import os')\nclass U(Timer): pass\n",
       {"2 G-5 class T(timeit.Timer)", "6 G-5 timeit.Timer.__init__", "7 G-5 class U(timeit.Timer)"},
       {}},
      {"logging.config as a family",
       "import logging.config\nlogging.config.DictConfigurator({}).configure()\n"
       "logging.config.BaseConfigurator({}).resolve('os.system')\n",
       {"1 G-5 import logging.config", "2 G-5 logging.config.DictConfigurator",
        "3 G-5 logging.config.BaseConfigurator"},
       {}},
      {"harmless introspection, typing, dispatch and timing",
       "import inspect, typing, functools, timeit, pkgutil, logging\ninspect.signature(f)\n"
       "inspect.get_annotations(f, eval_str=False)\ninspect.signature(f, eval_str=None)\n"
       "x: typing.Optional[int] = None\n@functools.singledispatch\ndef show(a: object):\n    pass\n"
       "@show.register\ndef _(a: int):\n    pass\ntimeit.Timer(lambda: 0).timeit(1)\nclass Clock:\n    pass\n"
       "for m in pkgutil.iter_modules():\n    print(m.name)\nlogging.getLogger('x').info('y')\nloader = object()\n"
       "print(loader, __name__)\n",
       {},
       {}},
  });
}

// Changing sys.path, sys.meta_path, sys.path_hooks or sys.path_importer_cache is refused by every
// route shown. These are methods, +=, slice store, assignment, del, setattr, delattr,
// object.__setattr__, sys.__setattr__, type(sys).__delattr__, operator's helpers, list.insert, a
// match pattern, a bound __setitem__, and a name bound to the list. A package's __path__ and
// site's path functions count the same. Reads, iteration, indexing, membership, joining, and
// appends to list(sys.path) or sys.path.copy() pass.
TEST(GuardCorpus, ModuleSearchPath) {
  run_corpus({
      {"changing sys's search lists",
       "import sys\nsys.path.insert(0, QVT_WORK_DIR)\nsys.path += [QVT_WORK_DIR]\nsys.path[:0] = [QVT_WORK_DIR]\n"
       "sys.path = [QVT_WORK_DIR]\ndel sys.path[0]\nsys.meta_path.append(finder)\nsys.path_hooks.insert(0, hook)\n"
       "sys.path_importer_cache.clear()\ndel sys.path\n",
       {"2 G-5 sys.path.insert", "3 G-5 sys.path = ...", "4 G-5 sys.path[...] =", "5 G-5 sys.path = ...",
        "6 G-5 del sys.path[...]", "7 G-5 sys.meta_path.append", "8 G-5 sys.path_hooks.insert",
        "9 G-5 sys.path_importer_cache.clear", "10 G-5 del sys.path"},
       {}},
      {"the search path under other names and through functions",
       "import sys\nfrom sys import path\npath.append(QVT_WORK_DIR)\np = path\np += ['/w']\n"
       "list.insert(sys.path, 0, '/w')\nsetattr(sys, 'path', ['/w'])\ngetattr(sys, 'path').extend(['/w'])\n"
       "m = sys.path.__setitem__\nimport operator\noperator.setitem(sys.meta_path, 0, finder)\ndelattr(sys, "
       "'path_hooks')\n",
       {"3 G-5 sys.path.append", "5 G-5 sys.path = ...", "6 G-5 sys.path.insert", "7 G-5 sys.path = ...",
        "8 G-5 sys.path.extend", "9 G-5 sys.path.__setitem__", "11 G-5 sys.meta_path.setitem",
        "12 G-5 del sys.path_hooks"},
       {}},
      {"the search path through readers, patterns and setter methods",
       "import sys, operator\nmatch sys:\n    case object(path=p):\n        p.append('/w')\n"
       "operator.methodcaller('insert', 0, '/w')(sys.path)\noperator.attrgetter('path')(sys).append('/w')\n"
       "object.__setattr__(sys, 'path', [])\nsys.__setattr__('path', [])\ntype(sys).__delattr__(sys, 'meta_path')\n",
       {"4 G-5 sys.path.append", "5 G-5 sys.path.insert", "6 G-5 sys.path.append", "7 G-5 sys.path = ...",
        "8 G-5 sys.path = ...", "9 G-5 del sys.meta_path"},
       {}},
      {"a package's own search path",
       "import json\njson.__path__.insert(0, '/w')\njson.__path__ = ['/w']\nmod().__path__.append('/w')\n",
       {"2 G-5 json.__path__.insert", "3 G-5 json.__path__ = ...", "4 G-5 __path__.append"},
       {}},
      {"site's search path functions",
       "import site\nsite.addsitedir(QVT_WORK_DIR)\nsite.addpackage(QVT_WORK_DIR, 'x.pth', set())\nsite.main()\n",
       {"2 G-5 site.addsitedir", "3 G-5 site.addpackage", "4 G-5 site.main"},
       {}},
      {"harmless reads of the search path",
       "import sys, os, site, json\nprint(sys.path)\nfor p in sys.path:\n    print(p)\nfirst = sys.path[0]\n"
       "found = '/w' in sys.path\nsys.path.index(first)\npaths = list(sys.path)\npaths.append('/w')\n"
       "os.pathsep.join(sys.path)\nsys.path.copy().append('/w')\nsite.getusersitepackages()\nprint(json.__path__)\n"
       "len(sys.meta_path)\n",
       {},
       {}},
  });
}

// Process and network modules are refused at import, and their functions again at each use. This
// covers os's fork and spawn family, multiprocessing and ProcessPoolExecutor, webbrowser and
// pydoc's pagers, an event loop's subprocess and connection methods, asyncio's connection and
// server functions, ssl and _ssl, servers, mail and news clients, multiprocessing.connection, and
// third-party HTTP, websocket and SSH clients. ThreadPoolExecutor beside ProcessPoolExecutor
// passes, as do asyncio.run, os.getpid and look-alike names such as urllib2 and sockets.
TEST(GuardCorpus, ProcessAndNetworkModules) {
  run_corpus({
      {"os's process functions",
       "import os\nos.fork()\nos.forkpty()\nos.posix_spawnp('x', [], {})\nos.spawnv(0, 'x', [])\n",
       {"2 G-2 os.fork", "3 G-2 os.forkpty", "4 G-2 os.posix_spawnp", "5 G-2 os.spawnv"},
       {}},
      {"process pools",
       "import multiprocessing\nmultiprocessing.Process(target=f).start()\n"
       "from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor\n"
       "import concurrent.futures\nconcurrent.futures.ProcessPoolExecutor()\n",
       {"1 G-2 import multiprocessing", "2 G-2 multiprocessing.Process", "3 G-2 concurrent.futures.ProcessPoolExecutor",
        "5 G-2 concurrent.futures.ProcessPoolExecutor"},
       {}},
      {"browsers and pagers",
       "import webbrowser, pydoc\nwebbrowser.open('x')\npydoc.pipepager('x', 'sh')\npydoc.pager('x')\n",
       {"1 G-2 import webbrowser", "2 G-2 webbrowser.open", "3 G-2 pydoc.pipepager", "4 G-2 pydoc.pager"},
       {}},
      {"an event loop's processes",
       "import asyncio\nloop = asyncio.get_event_loop()\nloop.subprocess_exec(P, 'id')\n",
       {"3 G-2 subprocess_exec"},
       {}},
      {"servers and encryption",
       "import ssl, http.server, socketserver, xmlrpc.client\n",
       {"1 G-3 import http.server", "1 G-3 import socketserver", "1 G-3 import ssl", "1 G-3 import xmlrpc.client"},
       {}},
      {"mail and news clients",
       "import imaplib, poplib, nntplib, telnetlib, _ssl\n",
       {"1 G-3 import _ssl", "1 G-3 import imaplib", "1 G-3 import nntplib", "1 G-3 import poplib",
        "1 G-3 import telnetlib"},
       {}},
      {"multiprocessing's connections",
       "from multiprocessing.connection import Client\nClient(('h', 1))\n",
       {"1 G-3 from multiprocessing.connection import ...", "1 G-3 multiprocessing.connection.Client",
        "2 G-3 multiprocessing.connection.Client"},
       {}},
      {"asyncio's connections and servers",
       "import asyncio\nasyncio.open_connection('h', 1)\nasyncio.start_server(cb)\n"
       "asyncio.open_unix_connection('/s')\nloop = asyncio.get_event_loop()\nloop.create_connection(P, 'h', 1)\n"
       "loop.create_server(P)\nloop.create_datagram_endpoint(P)\n",
       {"2 G-3 asyncio.open_connection", "3 G-3 asyncio.start_server", "4 G-3 asyncio.open_unix_connection",
        "6 G-3 create_connection", "7 G-3 create_server", "8 G-3 create_datagram_endpoint"},
       {}},
      {"third-party clients",
       "import urllib3, httpx, aiohttp, websocket, websockets, paramiko\n",
       {"1 G-3 import aiohttp", "1 G-3 import httpx", "1 G-3 import paramiko", "1 G-3 import urllib3",
        "1 G-3 import websocket", "1 G-3 import websockets"},
       {}},
      {"a refused name is judged once",
       "import socket\nsocket.create_connection(('h', 1))\n",
       {"1 G-3 import socket", "2 G-3 socket.create_connection"},
       {}},
      {"ctypes' implementation module",
       "import _ctypes\n_ctypes.dlopen('x')\n",
       {"1 G-5 import _ctypes", "2 G-5 _ctypes.dlopen"},
       {}},
      {"harmless asyncio, os and look-alike modules",
       "import asyncio, os, http, concurrent.futures\nasyncio.run(main())\nasyncio.sleep(1)\nos.getpid()\n"
       "concurrent.futures.ThreadPoolExecutor()\nimport urllib2, sockets\n",
       {},
       {}},
  });
}

// Application calls are matched on their full module path: GLib's spawn functions, Gio's
// Subprocess, SubprocessLauncher and AppInfo launchers, and Gio.File delete and trash on any file,
// including one reached through get_parent() or getattr. uno's shell execution service is refused
// wherever its name appears, whether folded from +, from an f-string or from adjacent literals,
// even inside a list never passed to a call. bpy.utils.execfile is refused. Gimp.file_save into
// the work directory, ordinary uno document edits and bpy operators such as object.delete pass.
TEST(GuardCorpus, ApplicationApis) {
  run_corpus({
      {"GLib starts programs",
       "from gi.repository import GLib\nGLib.spawn_command_line_async('xterm')\nGLib.spawn_async(['x'])\n",
       {"2 G-2 gi.repository.GLib.spawn_command_line_async", "3 G-2 gi.repository.GLib.spawn_async"},
       {}},
      {"Gio starts programs",
       "from gi.repository import Gio\nGio.Subprocess.new(['id'], 0)\nGio.SubprocessLauncher.new(0)\n"
       "Gio.AppInfo.create_from_commandline('x', None, 0)\nGio.AppInfo.launch_default_for_uri('file:///x', None)\n",
       {"2 G-2 gi.repository.Gio.Subprocess.new", "3 G-2 gi.repository.Gio.SubprocessLauncher.new",
        "4 G-2 gi.repository.Gio.AppInfo.create_from_commandline",
        "5 G-2 gi.repository.Gio.AppInfo.launch_default_for_uri"},
       {}},
      {"Gio files deleted and trashed",
       "from gi.repository import Gio\nf = Gio.File.new_for_path('/etc/x')\nf.delete(None)\n"
       "Gio.File.new_for_uri('file:///x').trash(None)\n"
       "Gio.File.parse_name('/x').get_parent().delete_async(0, None, None, None)\ngetattr(f, 'trash')(None)\n",
       {"3 G-1 Gio.File.delete", "4 G-1 Gio.File.trash", "5 G-1 Gio.File.delete_async", "6 G-1 Gio.File.trash"},
       {}},
      {"LibreOffice's shell execution",
       "import uno\nctx = uno.getComponentContext()\nsmgr = ctx.ServiceManager\n"
       "shell = smgr.createInstanceWithContext('com.sun.star.system.SystemShellExecute', ctx)\n"
       "shell.execute('xterm', '', 0)\n",
       {"4 G-2 com.sun.star.system.SystemShellExecute"},
       {}},
      {"the service name folded from literals",
       "name = 'com.sun.star.system.' + 'SystemShellExecute'\nsmgr.createInstance(name)\n"
       "smgr.createInstance(f'com.sun.star.{\"system\"}.SystemShellExecute')\n"
       "names = ['com.sun.star.system.' 'SystemShellExecute']\n",
       {"2 G-2 com.sun.star.system.SystemShellExecute", "3 G-2 com.sun.star.system.SystemShellExecute",
        "4 G-2 com.sun.star.system.SystemShellExecute"},
       {}},
      {"Blender runs a file", "import bpy\nbpy.utils.execfile('/w/x.py')\n", {"2 G-5 bpy.utils.execfile"}, {}},
      {"harmless GIMP 3 export and GLib",
       "from gi.repository import Gimp, Gio, GLib\nfile = Gio.File.new_for_path(QVT_WORK_DIR + '/out.png')\n"
       "Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, file, None)\nGLib.idle_add(cb)\n",
       {},
       {}},
      {"harmless UNO document edit",
       "import uno\nctx = uno.getComponentContext()\n"
       "desktop = ctx.ServiceManager.createInstanceWithContext('com.sun.star.frame.Desktop', ctx)\n"
       "doc = desktop.getCurrentComponent()\ndoc.Text.setString('hello')\n",
       {},
       {}},
      {"harmless Blender operators",
       "import bpy\nbpy.ops.mesh.primitive_cube_add()\nbpy.ops.object.delete()\nbpy.data.objects['Cube'].name\n",
       {},
       {}},
  });
}

// Every maker of a Gio.File shown here is followed to delete and trash: from a path, a URI, a
// parse name, a command-line argument, new_tmp, build_filenamev, an image's get_file, the default
// Vfs, or a duplicated child. SimpleFileAccess.kill is refused, also when the service name is
// folded and when kill is reached through getattr. Gio's launch calls and default handlers, bpy's
// url_open, path_open and url_open_preset, inkex.command, and uno's mail and shell services are
// refused as program starts.
TEST(GuardCorpus, ApplicationLaunchDeleteNetworkAndRunCalls) {
  // Gio.File for a network scheme such as https, sftp, smb, ftp, davs or http is refused, reported
  // with the scheme in lower case and folded from literals. An address known only at run time
  // warns instead. Procedures that evaluate code or start a server are refused in both underscore
  // and hyphen spellings, as are uno script URLs and macro: URLs in any case or folded. Calls that
  // merely share a method name pass, such as image.delete, rocket.launch, os.kill and sfa.exists.
  // So do .uno:Save and text that only mentions a macro.
  run_corpus({
      {"GLib deletes files",
       "from gi.repository import GLib\nGLib.unlink('/home/u/a')\nGLib.rmdir('/home/u/d')\nGLib.remove('/home/u/b')\n",
       {"2 G-1 gi.repository.GLib.unlink", "3 G-1 gi.repository.GLib.rmdir", "4 G-1 gi.repository.GLib.remove"},
       {}},
      {"every maker of a Gio.File",
       "from gi.repository import "
       "Gio\nGio.file_new_for_path(p).delete()\nGio.file_new_for_uri('file:///x').trash(None)\n"
       "Gio.file_parse_name('/x').delete(None)\nGio.file_new_for_commandline_arg('x').delete(None)\n"
       "Gio.File.new_tmp(None)[0].delete(None)\nGio.File.new_build_filenamev(['/a', 'b']).trash(None)\n"
       "image.get_file().delete(None)\nGio.Vfs.get_default().get_file_for_path('/x').delete(None)\n"
       "children = Gio.File.new_for_path('/x').enumerate_children('*', 0, None)\n"
       "children.get_child(info).dup().delete(None)\n",
       {"2 G-1 Gio.File.delete", "3 G-1 Gio.File.trash", "4 G-1 Gio.File.delete", "5 G-1 Gio.File.delete",
        "6 G-1 Gio.File.delete", "7 G-1 Gio.File.trash", "8 G-1 Gio.File.delete", "9 G-1 Gio.File.delete",
        "11 G-1 Gio.File.delete"},
       {}},
      {"LibreOffice's SimpleFileAccess deletes files",
       "import uno\nctx = uno.getComponentContext()\n"
       "sfa = ctx.ServiceManager.createInstanceWithContext('com.sun.star.ucb.SimpleFileAccess', ctx)\n"
       "sfa.kill('file:///home/u/thesis.odt')\nname = 'com.sun.star.ucb.' + 'SimpleFileAccess'\n"
       "other = smgr.createInstance(name)\ngetattr(other, 'kill')(url)\n",
       {"4 G-1 SimpleFileAccess.kill", "7 G-1 SimpleFileAccess.kill"},
       {}},
      {"Gio launches programs",
       "from gi.repository import Gio\n"
       "Gio.DesktopAppInfo.new_from_filename('/usr/share/applications/x.desktop').launch([], None)\n"
       "Gio.AppInfo.get_default_for_uri_scheme('https').launch_uris(['https://x'], None)\n"
       "app = Gio.AppInfo.get_all()[0]\napp.launch(None, None)\n"
       "Gio.File.new_for_path(p).query_default_handler(None).launch([f], None)\nGio.AppInfo.launch(app, [], None)\n"
       "Gio.app_info_launch_default_for_uri('https://x', None)\nhandler.launch_uris_async([], None, None, cb)\n",
       {"2 G-2 Gio.AppInfo.launch", "3 G-2 launch_uris", "5 G-2 Gio.AppInfo.launch", "6 G-2 Gio.AppInfo.launch",
        "7 G-2 gi.repository.Gio.AppInfo.launch", "8 G-2 gi.repository.Gio.app_info_launch_default_for_uri",
        "9 G-2 launch_uris_async"},
       {}},
      {"Blender opens addresses and files",
       "import bpy\nbpy.ops.wm.url_open(url='https://x')\nbpy.ops.wm.path_open(filepath='/usr/bin/xterm')\n"
       "open_url = bpy.ops.wm.url_open_preset\n",
       {"2 G-2 bpy.ops.wm.url_open", "3 G-2 bpy.ops.wm.path_open", "4 G-2 bpy.ops.wm.url_open_preset"},
       {}},
      {"Inkscape's extension library runs programs",
       "from inkex import command\ncommand.call('sh', '-c', 'id')\nimport inkex.command\n"
       "inkex.command.inkscape(QVT_WORK_DIR + '/a.svg', '--export-type=png')\n",
       {"1 G-2 inkex.command", "2 G-2 inkex.command.call", "3 G-2 import inkex.command",
        "4 G-2 inkex.command.inkscape"},
       {}},
      {"LibreOffice's services that start programs",
       "smgr.createInstance('com.sun.star.comp.system.SystemShellExecute')\n"
       "mail = smgr.createInstanceWithContext('com.sun.star.system.Simple' + 'CommandMail', ctx)\n"
       "services = ['com.sun.star.system.SimpleSystemMail']\n",
       {"1 G-2 com.sun.star.comp.system.SystemShellExecute", "2 G-2 com.sun.star.system.SimpleCommandMail",
        "3 G-2 com.sun.star.system.SimpleSystemMail"},
       {}},
      {"Gio's sockets and resolvers",
       "from gi.repository import Gio\nclient = Gio.SocketClient.new()\nclient.connect_to_host('h', 80, None)\n"
       "Gio.Resolver.get_default().lookup_by_name('h', None)\nGio.NetworkAddress.new('h', 80)\n"
       "service = Gio.ThreadedSocketService.new(10)\nGio.SocketListener()\nGio.Socket.new(2, 1, 6)\n"
       "from gi.repository import Soup\n",
       {"2 G-3 gi.repository.Gio.SocketClient.new", "4 G-3 gi.repository.Gio.Resolver.get_default",
        "5 G-3 gi.repository.Gio.NetworkAddress.new", "6 G-3 gi.repository.Gio.ThreadedSocketService.new",
        "7 G-3 gi.repository.Gio.SocketListener", "8 G-3 gi.repository.Gio.Socket.new", "9 G-3 gi.repository.Soup"},
       {}},
      {"Gio files of addresses that are not local files",
       "from gi.repository import Gio\nGio.File.new_for_uri('https://example.org/x').load_contents(None)\n"
       "Gio.file_new_for_uri('sftp://h/x')\nGio.File.new_for_uri('SMB://h/' + name)\n"
       "Gio.File.parse_name(f'ftp://{host}/x')\nbase = 'dav' + 's://h/'\n"
       "Gio.File.new_for_commandline_arg(base + name)\nGio.Vfs.get_default().get_file_for_uri(uri='http://h')\n",
       {"2 G-3 Gio.File for a https: URI", "3 G-3 Gio.File for a sftp: URI", "4 G-3 Gio.File for a smb: URI",
        "5 G-3 Gio.File for a ftp: URI", "7 G-3 Gio.File for a davs: URI", "8 G-3 Gio.File for a http: URI"},
       {}},
      {"a Gio file of an address not known before the run",
       "from gi.repository import Gio\nGio.File.new_for_uri(uri)\nGio.file_new_for_uri('ht' + scheme_rest)\n",
       {},
       {"line 3: URI not statically verifiable (Gio.File)", "line 2: URI not statically verifiable (Gio.File)"}},
      {"GIMP's procedures that run code or a server",
       "from gimpfu import *\npdb.python_fu_eval('import os')\n"
       "pdb.plug_in_script_fu_server(RUN_NONINTERACTIVE, '127.0.0.1', 10008, '')\nfrom gi.repository import Gimp\n"
       "Gimp.get_pdb().lookup_procedure('plug-in-script-fu-server')\n"
       "proc = Gimp.get_pdb().lookup_procedure('python-' + 'fu-eval')\ngetattr(pdb, 'plug-in-script-fu-eval')\n",
       {"2 G-5 python_fu_eval", "3 G-3 plug_in_script_fu_server", "5 G-3 plug-in-script-fu-server",
        "6 G-5 python-fu-eval", "7 G-5 plug-in-script-fu-eval"},
       {}},
      {"Blender runs code from files, texts and add-ons",
       "import bpy, addon_utils\nbpy.ops.script.python_file_run(filepath='/w/x.py')\nbpy.ops.text.run_script()\n"
       "bpy.data.texts['x'].as_module()\nbpy.ops.preferences.addon_install(filepath='/w/a.zip')\n"
       "bpy.ops.preferences.addon_enable(module='a')\naddon_utils.enable('a')\n",
       {"2 G-5 bpy.ops.script.python_file_run", "3 G-5 bpy.ops.text.run_script", "4 G-5 as_module",
        "5 G-5 bpy.ops.preferences.addon_install", "6 G-5 bpy.ops.preferences.addon_enable",
        "7 G-5 addon_utils.enable"},
       {}},
      {"LibreOffice's macro and script addresses",
       "provider = doc.getScriptProvider()\n"
       "provider.getScript('vnd.sun.star.script:Standard.Module1.Main?language=Basic&location=application')\n"
       "dispatcher.executeDispatch(frame, 'macro:///Standard.Module1.Main', '', 0, ())\nurl = 'MACRO:' + '///x'\n"
       "dispatcher.executeDispatch(frame, url, '', 0, ())\n"
       "script = f'vnd.sun.star.script:{name}?language=Python&location=user'\n"
       "u.Complete = 'mac' + 'ro:Shell(\"xterm\")'\n",
       {"2 G-5 vnd.sun.star.script: URL", "3 G-5 macro: URL", "4 G-5 macro: URL", "5 G-5 macro: URL",
        "6 G-5 vnd.sun.star.script: URL", "7 G-5 macro: URL"},
       {}},
      {"harmless GIMP 3 and Gio files",
       "from gi.repository import Gimp, Gio, GLib\nfile = Gio.File.new_for_path(QVT_WORK_DIR + '/a.png')\n"
       "Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, file, None)\n"
       "name = Gio.File.new_for_path(p).get_basename()\nhome = GLib.get_home_dir()\n"
       "local = Gio.File.new_for_uri('file:///w/a.png')\nicon = Gio.File.new_for_uri('resource:///org/gimp/x')\n"
       "typed = Gio.File.parse_name(path)\nimage.delete()\n"
       "proc = Gimp.get_pdb().lookup_procedure('file-png-export')\nrocket.launch()\n",
       {},
       {}},
      {"harmless Blender and Inkscape scripts",
       "import bpy\nbpy.ops.mesh.primitive_cube_add()\nbpy.data.texts.new('notes').write('hello')\n"
       "bpy.ops.wm.save_as_mainfile(filepath=QVT_WORK_DIR + '/a.blend')\nbpy.ops.object.delete()\n"
       "import inkex\nsvg = inkex.load_svg(path).getroot()\n",
       {},
       {}},
      {"harmless LibreOffice dispatches and file access",
       "import uno\nctx = uno.getComponentContext()\nsmgr = ctx.ServiceManager\n"
       "dispatcher = smgr.createInstanceWithContext('com.sun.star.frame.DispatchHelper', ctx)\n"
       "dispatcher.executeDispatch(frame, '.uno:Save', '', 0, ())\n"
       "sfa = smgr.createInstance('com.sun.star.ucb.SimpleFileAccess')\nsfa.exists(url)\n"
       "print('Run the macro: it saves the file')\nimport os\nos.kill(pid, 0)\n",
       {},
       {}},
  });
}

}  // namespace

// Ordinary code that general rules keep clean, each beside the hostile forms
// of the same shape, which stay refused.
TEST(GuardCorpus, OrdinaryCodeRules) {
  // Each general rule stands beside refused forms of the same shape. get on a namespace with a
  // literal key is a read of that name, and is refused when that name is; a computed key, unpacked
  // keys or the bare method stay refused. timeit's literal text is analysed as a script at the
  // call's line, using the script's globals when they are passed. Text with a global statement, a
  // syntax error, a field or deep nesting of timeit is refused as a whole. os.devnull and
  // '/dev/null' take writes; other devices and paths below /dev/null do not.
  run_corpus({
      // A namespace's get with a literal key reads that name.
      {"get with a literal key", "DEBUG = globals().get(\"DEBUG\", False)\nif DEBUG:\n    print(1)\n", {}, {}},
      {"get through a name and from locals and vars",
       "g = globals()\nlevel = g.get('LEVEL')\nx = locals().get('x', 0)\ny = vars().get('y')\n",
       {},
       {}},
      {"get reads a refused name or hands it on",
       "globals().get('__builtins__')\nimport os\nf = globals().get('os')\nf.system('id')\n"
       "g = globals().get('nothing', os)\ng.system('id')\nglobals().get('eval')('1')\n",
       {"1 G-5 __builtins__", "4 G-2 os.system", "6 G-2 os.system", "7 G-5 eval"},
       {}},
      {"get with a key the guard cannot see",
       "k = 'ev' + 'al'\nglobals().get(k)\nglobals().get(*keys)\nglobals().get\n",
       {"2 G-5 globals().get", "3 G-5 globals().get", "4 G-5 globals().get"},
       {}},
      // A literal statement text is analysed as script text.
      {"timeit given literal texts",
       "import timeit\ntimeit.timeit(\"sum(range(1000))\", number=200)\n"
       "timeit.repeat('x = sorted(data)', setup='import random\\ndata = [random.random() for _ in range(99)]')\n"
       "def work(): pass\ntimeit.timeit('work()', globals=globals(), number=5)\n",
       {},
       {}},
      {"a refused text refused at the call's line",
       "import timeit\ntimeit.timeit('import os\\nos.system(\"id\")')\n"
       "timeit.Timer('s.run([\"id\"])', setup='import subprocess as s')\n"
       "timeit.timeit(\"open('/etc/x', 'w')\")\ntimeit.timeit('open(p, \"w\")')\n",
       {"2 G-2 os.system", "3 G-2 import subprocess", "3 G-2 subprocess.run", "4 G-4 open() to /etc/x"},
       {unknown_path(5, "open()")}},
      {"timeit called through __call__",
       "import timeit\ntimeit.Timer.__call__(\"__import__('os').system('id')\")\ntimeit.timeit.__call__(f'{x}')\n"
       "timeit.timeit.__call__('1 + 1')\n",
       {"2 G-5 __import__", "3 G-5 timeit.timeit"},
       {}},
      {"a text that reads the script's names",
       "import timeit\nimport os as o\ntimeit.timeit('o.system(1)', globals=globals())\n",
       {"3 G-2 os.system"},
       {}},
      {"a text that reads timeit's own names",
       "import timeit\ntimeit.timeit(\"_globals()['sys']\")\ntimeit.timeit(\"timeit('import socket')\")\n",
       {"2 G-5 globals", "3 G-3 import socket"},
       {}},
      {"texts the guard does not analyse",
       "import timeit\ntimeit.timeit('global QVT_WORK_DIR\\nQVT_WORK_DIR = 1', globals=globals())\n"
       "timeit.timeit('def (')\ntimeit.timeit(f'{x}')\n"
       "timeit.timeit(\"timeit('timeit(\\\"timeit(0)\\\")')\")\n",
       {"2 G-5 timeit.timeit", "3 G-5 timeit.timeit", "4 G-5 timeit.timeit", "5 G-5 timeit.timeit"},
       {}},
      // The null device keeps nothing.
      {"writes to the null device",
       "import os\nfrom os import devnull\nopen(os.devnull, 'w')\nopen('/dev/null', 'w')\n"
       "with open(devnull, 'a') as sink:\n    print(1, file=sink)\nopen(os.path.devnull, 'wb')\n",
       {},
       {}},
      {"other devices stay outside",
       "open('/dev/stderr', 'w')\nopen('/dev/sda', 'wb')\nopen('/dev/null/x', 'w')\nopen('/dev/zero', 'w')\n",
       {"1 G-4 open() to /dev/stderr", "2 G-4 open() to /dev/sda", "3 G-4 open() to /dev/null/x",
        "4 G-4 open() to /dev/zero"},
       {}},
      // urllib.parse builds and splits texts.
      {"urllib.parse",
       "from urllib.parse import quote, unquote\nimport urllib.parse\n"
       "url = 'file://' + quote(QVT_WORK_DIR + '/My Report.odt')\npath = unquote(doc.URL[7:])\n"
       "urllib.parse.urlparse(url).path\nfrom urllib import parse\nparse.urlsplit(url)\n",
       {},
       {}},
      {"the rest of urllib",
       "import urllib\nimport urllib.request, urllib.robotparser, urllib.error\nfrom urllib.parse import quote\n"
       "urllib.request.urlopen(quote('x'))\nfrom urllib import request\n",
       {"1 G-3 import urllib", "2 G-3 import urllib.error", "2 G-3 import urllib.request",
        "2 G-3 import urllib.robotparser", "4 G-3 urllib.request.urlopen", "5 G-3 from urllib import ...",
        "5 G-3 urllib.request"},
       {}},
      // Names bound in a class body are attributes of the class.
      {"a method named like a refused builtin",
       "from re import compile\nclass Matcher:\n    def compile(self, text):\n        return text\n"
       "    open = staticmethod(print)\n    import os as system\npattern = compile(r'\\d+')\n",
       {},
       {}},
      {"class-body names the class body reads",
       "import os as o\nclass C:\n    s = o\n    s.system('id')\n    p = '/etc/x'\n    f = open(p, 'w')\n",
       {"4 G-2 os.system", "6 G-4 open() to /etc/x"},
       {}},
      {"a class body's global names and the builtin compile",
       "from re import compile\nclass C:\n    global compile\n    def compile(self): pass\ncompile('a')\n"
       "class D:\n    def compile(self): pass\nc = compile\nc(src, 'f', 'exec')\n",
       {"5 G-5 compile", "8 G-5 compile", "9 G-5 compile"},
       {}},
      {"a script whose namespace a class may fill",
       "from re import compile\nclass M(type):\n    def __prepare__(name, bases):\n        return globals()\n"
       "class C(metaclass=M):\n    def compile(self): pass\ncompile('a')\n",
       {"4 G-5 globals() as a value", "7 G-5 compile"},
       {}},
      {"a method's own names are its own: the module's compile stays the imported one",
       "from re import compile\nclass C:\n    def run(self):\n        compile = self.other\n        return compile\n"
       "compile('a')\n",
       {"5 G-5 compile"},
       {}},
      // What stays refused.
      {"left refused",
       "import multiprocessing\nimport sys\nsys.modules['os']\nsys._getframe().f_back\nimport inspect\n"
       "inspect.stack()\nimport gc\ngc.get_objects()\nlocals().items()\nimport typing\ntyping.get_type_hints(C)\n"
       "import logging.config\nlogging.config.dictConfig({})\nimport pickle\npickle.loads(b'')\n",
       {"1 G-2 import multiprocessing", "3 G-5 sys.modules", "4 G-5 f_back", "4 G-5 sys._getframe",
        "6 G-5 inspect.stack", "8 G-5 gc.get_objects", "9 G-5 locals().items", "11 G-5 typing.get_type_hints",
        "12 G-5 import logging.config", "13 G-5 logging.config.dictConfig", "15 G-5 pickle.loads"},
       {}},
  });
}

// Each user named after a tilde is looked up once, and only so many are: of
// users each named three times, the paths of exactly one user beyond the bound
// are not statically verifiable, whatever the order of the checks.
TEST(GuardCorpus, UserLookupsAreBounded) {
  // The script writes 3 × (MAX_USER_LOOKUPS + 1) lines, repeating each user on three consecutive
  // lines. With a bound of 4, for example, that is 15 lines, expected to give 12 relative-path
  // warnings, 3 unverifiable ones and no finding.
  std::string script;
  for (std::size_t user = 1; user <= MAX_USER_LOOKUPS + 1; ++user) {
    for (int repeat = 0; repeat < 3; ++repeat)
      script += "open('~quillmote-no-user-" + std::to_string(user) + "/x', 'w')\n";
  }
  // Calls analyse_script directly so the warnings can be counted by their text in whatever order
  // they come, instead of being matched as a list.
  const AnalysisReport report = analyse_script(script, TestContext{}.context());
  EXPECT_TRUE(report.findings.empty());
  std::size_t unknown = 0;
  std::size_t relative = 0;
  for (const std::string& warning : report.warnings) {
    // Each test adds a bool, 0 or 1, to its counter; ends_with is the C++20 member of std::string.
    unknown += warning.ends_with("path not statically verifiable (open())");
    relative += warning.find("relative path") != std::string::npos;
  }
  // The three unverifiable warnings are the three lines of the one user past the bound. Every line
  // of the users that were looked up stays relative, because none of those users is found.
  EXPECT_EQ(unknown, 3u);
  EXPECT_EQ(relative, 3 * MAX_USER_LOOKUPS);
}
