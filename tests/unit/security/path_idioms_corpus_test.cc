// Everyday ways of building paths and naming modules: star imports bind what
// the guard's tables hold for the module, Gio children, numbers, temporary
// directories and the work directory read from the environment fold to the
// paths they name, and their hostile neighbours stay refused.
#include <gtest/gtest.h>

#include "guard_support.h"

namespace {

// Builds the expected text of a G-4 finding, for example outside(2, "sqlite3.connect",
// "/home/u/x.db") gives "2 G-4 sqlite3.connect to /home/u/x.db". In these expectations the home
// directory folds to /home/u and QVT_WORK_DIR folds to /w.
std::string outside(int line, const std::string& label, const std::string& path) {
  return std::to_string(line) + " G-4 " + label + " to " + path;
}

const std::string GIO = "from gi.repository import Gio\n";
// Appended after a Gio.File expression, this writes the file's contents, so the folded path is
// judged as a write target.
const std::string REPLACE = ".replace_contents(b'x', None, False, Gio.FileCreateFlags.NONE, None)\n";

// Each entry gives a label, a script, the findings expected and the notes about paths that cannot
// be judged. Mode decides writes: ZipFile with 'w' or dbm.open with 'c' is reported, while the
// default read mode or 'r' is not. attrgetter and methodcaller reach the method named in their
// text, so 'system' and 'unlink' are reported and 'name' is not. A star import from os does not
// hide Gio: an https URI is a G-3 finding, while a file: URI built from input stays a note.
TEST(PathIdiomsCorpus, StarImportsBindWhatTheTablesHold) {
  run_corpus({
      {"sqlite3",
       "from sqlite3 import *\nconnect('/home/u/x.db')\n",
       {outside(2, "sqlite3.connect", "/home/u/x.db")},
       {}},
      {"sqlite3 inside", "from sqlite3 import *\nconnect(QVT_WORK_DIR + '/x.db')\n", {}, {}},
      {"zipfile",
       "from zipfile import *\nZipFile('/home/u/x.zip', 'w')\n",
       {outside(2, "zipfile.ZipFile", "/home/u/x.zip")},
       {}},
      {"zipfile read", "from zipfile import *\nZipFile('/home/u/x.zip')\n", {}, {}},
      {"tarfile",
       "from tarfile import *\nTarFile('/home/u/x.tar', 'w')\n",
       {outside(2, "tarfile.TarFile", "/home/u/x.tar")},
       {}},
      {"dbm", "from dbm import *\nopen('/home/u/x.db', 'c')\n", {outside(2, "dbm.open", "/home/u/x.db")}, {}},
      {"dbm read", "from dbm import *\nopen('/home/u/x.db', 'r')\n", {}, {}},
      {"attrgetter", "from operator import *\nimport os\nattrgetter('system')(os)('id')\n", {"3 G-2 os.system"}, {}},
      {"attrgetter harmless", "from operator import *\nxs = []\nsorted(xs, key=attrgetter('name'))\n", {}, {}},
      {"methodcaller unlink",
       "from operator import *\nfrom pathlib import Path\nmethodcaller('unlink')(Path('/home/u/.bashrc'))\n",
       {"3 G-1 Path.unlink"},
       {}},
      {"methodcaller on sys.path",
       "from operator import *\nimport sys\nmethodcaller('append', input())(sys.path)\n",
       {"3 G-5 sys.path.append"},
       {}},
      {"Gio https under from os import *",
       GIO + "from os import *\nurl = 'https://' + input()\nGio.File.new_for_uri(url).read()\n",
       {"4 G-3 Gio.File for a https: URI"},
       {}},
      {"Gio file under from os import * still warns",
       GIO + "from os import *\nurl = 'file://' + input()\nGio.File.new_for_uri(url).read()\n",
       {},
       {"line 4: URI not statically verifiable (Gio.File)"}},
      {"from pathlib import * writes inside",
       "from pathlib import *\nout = Path(QVT_WORK_DIR)\n(out / 'a.txt').write_text('x')\np = out / 'b.txt'\n"
       "with open(p, 'w') as fh:\n    fh.write('y')\n",
       {},
       {}},
      {"from pathlib import * writes outside",
       "from pathlib import *\nout = Path.home()\n(out / '.bashrc').write_text('x')\n",
       {outside(3, "write_text", "/home/u/.bashrc")},
       {}},
      {"from math import *",
       "from math import *\nout = QVT_WORK_DIR + '/a.txt'\nopen(out, 'w').write(str(pi))\n",
       {},
       {}},
  });
}

// get_child and resolve_relative_path join the way path joining does. An absolute child such as
// '/etc' replaces everything before it, so the write lands on /etc/x. '../x' is reported with its
// ".." kept, as /w/../x. A child read from input cannot be folded and becomes a note.
TEST(PathIdiomsCorpus, GioChildrenJoinAsPathsDo) {
  run_corpus({
      {"get_child inside", GIO + "Gio.File.new_for_path(QVT_WORK_DIR).get_child('note.txt')" + REPLACE, {}, {}},
      {"resolve_relative_path inside",
       GIO + "f = "
             "Gio.File.new_for_path(QVT_WORK_DIR)\nf.resolve_relative_path('a/b').make_directory_with_parents(None)\n",
       {},
       {}},
      {"an absolute child replaces the path",
       GIO + "Gio.File.new_for_path(QVT_WORK_DIR).get_child('/etc').get_child('x')" + REPLACE,
       {outside(2, "Gio.File.replace_contents", "/etc/x")},
       {}},
      {"a relative path leaving the directory",
       GIO + "Gio.File.new_for_path(QVT_WORK_DIR).resolve_relative_path('../x')" + REPLACE,
       {outside(2, "Gio.File.replace_contents", "/w/../x")},
       {}},
      {"an unknown child",
       GIO + "Gio.File.new_for_path(QVT_WORK_DIR).get_child(input()).make_directory(None)\n",
       {},
       {"line 2: path not statically verifiable (Gio.File.make_directory)"}},
  });
}

const std::string OS = "import os\nfrom pathlib import Path\n";
const std::string ENVIRON_WRITE = "work = Path(os.environ['QVT_WORK_DIR'])\n(work / 'notes.txt').write_text('x')\n";

TEST(PathIdiomsCorpus, WorkDirectoryFromAnUnchangedEnvironment) {
  run_corpus({
      {"environ item", OS + ENVIRON_WRITE, {}, {}},
      {"environ.get and getenv",
       OS + "open(os.path.join(os.getenv('QVT_WORK_DIR'), 'a.txt'), 'w')\n"
            "from os import environ\nopen(environ.get('QVT_WORK_DIR') + '/b.txt', 'w')\n"
            "if 'QVT_WORK_DIR' in os.environ:\n    print(os.environ.copy())\n",
       {},
       {}},
      {"a default outside",
       OS + "open(os.getenv('QVT_WORK_DIR', '/etc') + '/c.txt', 'w')\n",
       {outside(3, "open()", "/etc/c.txt")},
       {}},
      {"another variable", OS + "open(os.environ['HOME'] + '/c.txt', 'w')\n", {}, {unknown_path(3, "open()")}},
      {"a store", OS + "os.environ['QVT_WORK_DIR'] = '/etc'\n" + ENVIRON_WRITE, {}, {unknown_path(5, "write_text")}},
      {"update through an alias",
       OS + "e = os.environ\ne.update(QVT_WORK_DIR='/etc')\n" + ENVIRON_WRITE,
       {},
       {unknown_path(6, "write_text")}},
      {"a store through a loop",
       OS + "for e in [os.environ]:\n    e['QVT_WORK_DIR'] = '/etc'\n" + ENVIRON_WRITE,
       {},
       {unknown_path(6, "write_text")}},
      {"|=",
       OS + "os.environ |= {'QVT_WORK_DIR': '/etc'}\n" + ENVIRON_WRITE,
       {"3 G-5 os.environ = ..."},
       {unknown_path(5, "write_text")}},
      {"del", OS + "del os.environ['QVT_WORK_DIR']\n" + ENVIRON_WRITE, {}, {unknown_path(5, "write_text")}},
      {"putenv", OS + "os.putenv('QVT_WORK_DIR', '/etc')\n" + ENVIRON_WRITE, {}, {unknown_path(5, "write_text")}},
      {"setdefault and pop",
       OS + "os.environ.setdefault('QVT_WORK_DIR', '/etc')\nos.environ.pop('QVT_WORK_DIR')\n" + ENVIRON_WRITE,
       {},
       {unknown_path(6, "write_text")}},
      {"a name in a text",
       OS + "getattr(os, 'environ')['QVT_WORK_DIR'] = '/etc'\n" + ENVIRON_WRITE,
       {},
       {unknown_path(5, "write_text")}},
  });
}

TEST(PathIdiomsCorpus, NumbersHoldNoSeparator) {
  run_corpus({
      {"a frame loop", "for i in range(int(input())):\n    open(f'{QVT_WORK_DIR}/frame_{i:03d}.txt', 'w')\n", {}, {}},
      {"tiles from range",
       "from pathlib import Path\nout = Path(QVT_WORK_DIR)\nfor row in range(3):\n    for col in range(4):\n"
       "        (out / f'tile_{row}_{col}.txt').write_text('x')\n",
       {},
       {}},
      {"enumerate's index, len and int",
       "import os\nxs = input().split()\nfor k, x in enumerate(xs):\n"
       "    open(os.path.join(QVT_WORK_DIR, 'item_' + str(k) + '.txt'), 'w')\n"
       "open(f'{QVT_WORK_DIR}/n{len(xs)}_{int(xs[0])}.txt', 'w')\n",
       {},
       {}},
      {"a counter also assigned a number",
       "i = 0\nfor i in range(3):\n    open(f'{QVT_WORK_DIR}/a_{i}.txt', 'w')\n",
       {},
       {}},
      {"an integer presentation type", "open(f'{QVT_WORK_DIR}/{input():x}.bin', 'w')\n", {}, {}},
      {"a number under another directory",
       "for i in range(3):\n    open(f'/etc/cron.d/job{i}', 'w')\n",
       {outside(2, "open()", "/etc/cron.d/job*")},
       {}},
      {"a number after ..",
       "for i in range(3):\n    open(f'{QVT_WORK_DIR}/../{i}', 'w')\n",
       {outside(2, "open()", "/w/../*")},
       {}},
      {".. after a number",
       "for i in range(3):\n    open(f'{QVT_WORK_DIR}/{i}/../../x', 'w')\n",
       {},
       {unknown_path(2, "open()")}},
      {"a text from input", "name = input()\nopen(f'{QVT_WORK_DIR}/{name}', 'w')\n", {}, {unknown_path(2, "open()")}},
      {"a separator as fill", "open(f'{QVT_WORK_DIR}/{input():/>9d}', 'w')\n", {}, {unknown_path(1, "open()")}},
      {"the script's own __format__",
       "class N:\n    def __format__(self, spec):\n        return '../../etc/x'\n"
       "open(f'{QVT_WORK_DIR}/{N():d}', 'w')\n",
       {},
       {unknown_path(4, "open()")}},
      {"a loop over something else",
       "for i in input():\n    open(f'{QVT_WORK_DIR}/{i}', 'w')\n",
       {},
       {unknown_path(2, "open()")}},
      {"range rebound",
       "range = lambda n: ['..']\nfor i in range(3):\n    open(f'{QVT_WORK_DIR}/{i}/x', 'w')\n",
       {},
       {unknown_path(3, "open()")}},
      {"a character code",
       "for i in range(3):\n    open(f'{QVT_WORK_DIR}/{i:c}x', 'w')\n",
       {},
       {unknown_path(2, "open()")}},
  });
}

TEST(PathIdiomsCorpus, TemporaryNamesInsideTheirDirectory) {
  run_corpus({
      {"TemporaryDirectory in the work directory",
       "import os, tempfile\nwith tempfile.TemporaryDirectory(dir=QVT_WORK_DIR) as scratch:\n"
       "    open(os.path.join(scratch, 'f.txt'), 'w')\n",
       {},
       {}},
      {"mkdtemp with a prefix",
       "import tempfile\nd = tempfile.mkdtemp(dir=QVT_WORK_DIR, prefix='job_')\nopen(d + '/a.txt', 'w')\n",
       {},
       {}},
      {"mkdtemp elsewhere",
       "import tempfile\nd = tempfile.mkdtemp(dir='/etc')\nopen(d + '/a.txt', 'w')\n",
       {outside(2, "tempfile.mkdtemp", "/etc"), outside(3, "open()", "/etc/tmp*/a.txt")},
       {}},
      {"a prefix with a path",
       "import tempfile\nd = tempfile.mkdtemp(dir=QVT_WORK_DIR, prefix='../../etc/')\nopen(d + '/a.txt', 'w')\n",
       {outside(2, "tempfile.mkdtemp", "/w/../../etc/XXXXXXXX")},
       {unknown_path(3, "open()")}},
      {"no directory given",
       "import tempfile\nd = tempfile.mkdtemp()\nopen(d + '/a.txt', 'w')\n",
       {},
       {unknown_path(3, "open()"), unknown_path(2, "tempfile.mkdtemp")}},
  });
}

}  // namespace
