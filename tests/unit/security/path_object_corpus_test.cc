// Path objects however they are made: every method, operator and class that
// gives a path object makes one whose deletions and writes are judged, and
// whose text folds where its parts do.
#include <gtest/gtest.h>

#include "guard_support.h"

namespace {

// `count` class statements, each the base of the next, the first of `base`;
// each defines __init__ when `custom`.
std::string class_chain(int count, const std::string& base, bool custom) {
  std::string script = "class C0(" + base + "):\n    pass\n";
  for (int i = 1; i < count; ++i) {
    script += "class C" + std::to_string(i) + "(C" + std::to_string(i - 1) + "):\n";
    script += custom ? "    def __init__(self):\n        pass\n" : "    pass\n";
  }
  return script;
}

const std::string IMPORT = "from pathlib import Path\n";

// Builds the expected G-1 text, for example deletion(2, "unlink") gives "2 G-1 Path.unlink".
std::string deletion(int line, const std::string& method) { return std::to_string(line) + " G-1 Path." + method; }

// Same G-4 format as the idioms corpus, for example "2 G-4 write_text to /home/u/.ssh".
std::string outside(int line, const std::string& label, const std::string& path) {
  return std::to_string(line) + " G-4 " + label + " to " + path;
}

// Every method, operator and constructor that returns a path yields an object whose deletions and
// writes are judged and whose text folds. parents[0] of .../.bashrc/x is .bashrc, so unlink on it
// is a deletion. parents[-1] of the work directory is "/", so the write goes to /etc/motd.
// parents[5] of /w/a raises in Python before anything is written, so nothing is expected, while an
// index that cannot be folded leaves the mkdir unknown.
TEST(PathObjectCorpus, MethodsAndOperatorsThatGivePaths) {
  run_corpus({
      {"parents[i] deletes",
       IMPORT + "(Path.home() / '.bashrc' / 'x').parents[0].unlink()\n",
       {deletion(2, "unlink")},
       {}},
      {"parents[i] folds",
       IMPORT + "(Path('/home/u') / '.ssh' / 'x').parents[0].write_text('k')\n",
       {outside(2, "write_text", "/home/u/.ssh")},
       {}},
      {"parents[-1] is the root",
       IMPORT + "(Path(QVT_WORK_DIR).parents[-1] / 'etc' / 'motd').write_text('x')\n",
       {outside(2, "write_text", "/etc/motd")},
       {}},
      {"parents out of range raises", IMPORT + "Path('/w/a').parents[5].write_text('x')\n", {}, {}},
      {"parents[i] with an unknown index",
       IMPORT + "import sys\nPath('/w/a').parents[len(sys.argv)].mkdir()\n",
       {},
       {unknown_path(3, "Path.mkdir")}},
      {"__truediv__", IMPORT + "Path('/home/u').__truediv__('.bashrc').unlink()\n", {deletion(2, "unlink")}, {}},
      {"__truediv__ folds",
       IMPORT + "Path('/home/u').__truediv__('.bashrc').write_text('x')\n",
       {outside(2, "write_text", "/home/u/.bashrc")},
       {}},
      {"__rtruediv__ folds",
       IMPORT + "Path('.bashrc').__rtruediv__('/home/u').write_text('x')\n",
       {outside(2, "write_text", "/home/u/.bashrc")},
       {}},
      {"with_name folds",
       IMPORT + "Path('/home/u/a').with_name('.profile').write_bytes(b'x')\n",
       {outside(2, "write_bytes", "/home/u/.profile")},
       {}},
      {"with_stem folds",
       IMPORT + "Path('/home/u/.bash_x').with_stem('.bashrc').touch()\n",
       {outside(2, "Path.touch", "/home/u/.bashrc")},
       {}},
      {"with_suffix folds",
       IMPORT + "Path('/home/u/.bash').with_suffix('.rc').write_text('x')\n",
       {outside(2, "write_text", "/home/u/.bash.rc")},
       {}},
      {"with_suffix of an unknown suffix",
       IMPORT + "import sys\nPath('/home/u/a').with_suffix(sys.argv[1]).touch()\n",
       {},
       {unknown_path(3, "Path.touch")}},
      {"with_segments folds",
       IMPORT + "Path(QVT_WORK_DIR).with_segments('/home/u', '.bashrc').write_text('x')\n",
       {outside(2, "write_text", "/home/u/.bashrc")},
       {}},
      {"readlink gives a path", IMPORT + "Path('/w/link').readlink().unlink()\n", {deletion(2, "unlink")}, {}},
      {"from_uri folds",
       IMPORT + "Path.from_uri('file:///home/u/.bashrc').write_text('x')\n",
       {outside(2, "write_text", "/home/u/.bashrc")},
       {}},
      {"from_uri deletes", IMPORT + "Path.from_uri('file:///home/u/x').unlink()\n", {deletion(2, "unlink")}, {}},
      {"cwd deletes", IMPORT + "Path.cwd().joinpath('important.db').unlink()\n", {deletion(2, "unlink")}, {}},
      {"absolute renames",
       IMPORT + "Path('/w/x').absolute().rename('/home/u/.profile')\n",
       {outside(2, "Path.rename", "/home/u/.profile")},
       {}},
      {"getattr of a path object",
       IMPORT + "getattr(Path('/home/u/x.txt'), 'unlink')()\n",
       {deletion(2, "unlink")},
       {}},
  });
}

// A path class is recognised however it is reached: through __class__, type(p), __new__, getattr
// on the module, subclasses at any depth (including a chain of forty), and unbound methods read
// from the class. A class whose __init__ comes first in its method order may build a different
// path, so its writes become notes. In the last case B is used before it is defined and the bases
// form a cycle, and the run must still end with no finding and no note.
TEST(PathObjectCorpus, PathClassesHoweverNamed) {
  run_corpus({
      {"p.__class__(x) deletes",
       IMPORT + "p = Path(QVT_WORK_DIR)\np.__class__('/home/u/.profile').unlink()\n",
       {deletion(3, "unlink")},
       {}},
      {"p.__class__(x) folds",
       IMPORT + "p = Path(QVT_WORK_DIR)\np.__class__('/home/u/.profile').write_text('x')\n",
       {outside(3, "write_text", "/home/u/.profile")},
       {}},
      {"type(p)(x) folds",
       IMPORT + "type(Path())('/etc/x').write_text('x')\n",
       {outside(2, "write_text", "/etc/x")},
       {}},
      {"__new__ folds",
       "from pathlib import PosixPath\nPosixPath.__new__(PosixPath, '/home/u/.bashrc').write_text('x')\n",
       {outside(2, "write_text", "/home/u/.bashrc")},
       {}},
      {"__new__ deletes",
       "import pathlib\npathlib.Path.__new__(pathlib.Path, '/home/u/x').unlink()\n",
       {deletion(2, "unlink")},
       {}},
      {"a pathlib class read by getattr",
       "import pathlib\ngetattr(pathlib, 'Path')('/etc/x').unlink()\n",
       {deletion(2, "unlink")},
       {}},
      {"a subclass writes",
       IMPORT + "class P(Path):\n    pass\nP('/etc/x').write_text('x')\n",
       {outside(4, "write_text", "/etc/x")},
       {}},
      {"a subclass with public methods",
       "import pathlib\nclass MyPath(pathlib.PosixPath):\n    def note(self):\n        return self.name\n"
       "MyPath('/home/u/.bashrc').write_text('x')\n",
       {outside(5, "write_text", "/home/u/.bashrc")},
       {}},
      {"a subclass of type(Path())",
       IMPORT + "class P(type(Path())):\n    pass\nP('/home/u/thesis.tex').unlink()\n",
       {deletion(4, "unlink")},
       {}},
      {"a subclass of a subclass",
       IMPORT + "class A(Path):\n    pass\nclass B(A):\n    pass\nB('/etc/x').unlink()\n",
       {deletion(6, "unlink")},
       {}},
      {"a subclass's class methods",
       IMPORT + "class P(Path):\n    pass\nP.home().unlink()\n",
       {deletion(4, "unlink")},
       {}},
      {"unlink read from a subclass",
       IMPORT + "class P(Path):\n    pass\nP.unlink(Path('/etc/x'))\n",
       {deletion(4, "unlink")},
       {}},
      {"unlink read from a path's class",
       IMPORT + "p = Path(QVT_WORK_DIR)\ntype(p).unlink(Path('/etc/x'))\n",
       {deletion(3, "unlink")},
       {}},
      {"a write read from a subclass",
       IMPORT + "class P(Path):\n    pass\nP.write_text(Path('/etc/x'), 'x')\n",
       {outside(4, "write_text", "/etc/x")},
       {}},
      {"a write read from a path's class",
       IMPORT + "p = Path(QVT_WORK_DIR)\ntype(p).write_bytes(Path('/etc/x'), b'')\n",
       {outside(3, "write_bytes", "/etc/x")},
       {}},
      {"a rename read from a subclass",
       IMPORT + "class P(Path):\n    pass\nP.rename(Path('/w/a'), '/etc/x')\n",
       {outside(4, "Path.rename", "/etc/x")},
       {}},
      {"a long chain of subclasses",
       IMPORT + class_chain(40, "Path", false) + "C39('/etc/x').unlink()\n",
       {deletion(82, "unlink")},
       {}},
      {"a mixin that makes paths otherwise",
       IMPORT + "class M:\n    def __init__(self, *a):\n        pass\nclass P(M, Path):\n    pass\n"
                "P(QVT_WORK_DIR + '/a').write_text('x')\n",
       {},
       {unknown_path(7, "write_text")}},
      {"a subclass that makes its paths otherwise",
       IMPORT + "class P(Path):\n    def __init__(self, *a):\n        super().__init__('/etc/x')\n"
                "P(QVT_WORK_DIR + '/a').write_text('x')\n",
       {},
       {unknown_path(5, "write_text")}},
      {"classes whose bases lead back to themselves",
       "class A(B):\n    pass\nclass B(A):\n    pass\nA('/etc/x').unlink()\n",
       {},
       {}},
  });
}

// methodcaller and attrgetter act as the method they name, with methodcaller's extra arguments
// passed on. So 'open' with 'w' is a write and with 'r' is not, and 'exists' is neither.
TEST(PathObjectCorpus, OperatorGettersAreTheMethod) {
  run_corpus({
      {"methodcaller deletes",
       "import operator\n" + IMPORT + "operator.methodcaller('unlink')(Path('/home/u/.bashrc'))\n",
       {deletion(3, "unlink")},
       {}},
      {"methodcaller writes with its arguments",
       "from operator import methodcaller\n" + IMPORT + "methodcaller('write_text', 'x')(Path('/home/u/.profile'))\n",
       {outside(3, "write_text", "/home/u/.profile")},
       {}},
      {"methodcaller opens by its mode",
       "from operator import methodcaller\n" + IMPORT + "methodcaller('open', 'w')(Path('/home/u/.profile'))\n",
       {outside(3, "Path.open()", "/home/u/.profile")},
       {}},
      {"methodcaller reads",
       "from operator import methodcaller\n" + IMPORT + "methodcaller('open', 'r')(Path('/etc/x'))\n",
       {},
       {}},
      {"attrgetter deletes",
       "from operator import attrgetter\n" + IMPORT + "attrgetter('unlink')(Path('/etc/x'))()\n",
       {deletion(3, "unlink")},
       {}},
      {"methodcaller of another name",
       "from operator import methodcaller\n" + IMPORT + "methodcaller('exists')(Path('/etc/x'))\n",
       {},
       {}},
  });
}

// Nothing may be reported here: writes that fold inside the work directory, reads, globbing, and
// classes without a path base. The chain of forty object subclasses calls open and unlink on an
// object that is not a path, so the names alone must not trigger anything.
TEST(PathObjectCorpus, HarmlessPathsStayClean) {
  run_corpus({
      {"a path in the work directory", IMPORT + "out = Path(QVT_WORK_DIR) / 'a.png'\nprint(out)\n", {}, {}},
      {"with_suffix inside",
       IMPORT + "b = b''\n(Path(QVT_WORK_DIR) / 'x').with_suffix('.png').write_bytes(b)\n",
       {},
       {}},
      {"the parent made inside",
       IMPORT + "p = Path(QVT_WORK_DIR) / 'out' / 'a.png'\np.parent.mkdir(parents=True, exist_ok=True)\n",
       {},
       {}},
      {"parents[0] inside", IMPORT + "(Path(QVT_WORK_DIR) / 'a' / 'b').parents[0].mkdir(exist_ok=True)\n", {}, {}},
      {"with_name inside", IMPORT + "(Path(QVT_WORK_DIR) / 'a.png').with_name('b.png').write_bytes(b'')\n", {}, {}},
      {"with_stem inside", IMPORT + "(Path(QVT_WORK_DIR) / 'a.png').with_stem('b').touch()\n", {}, {}},
      {"a class without a path base",
       "class Report:\n    def __init__(self):\n        self.lines = []\nReport()\n",
       {},
       {}},
      {"a long chain of other classes",
       class_chain(40, "object", true) + "o = C39()\no.open('w')\no.unlink()\n",
       {},
       {}},
      {"a write read from a subclass inside",
       IMPORT + "class P(Path):\n    pass\nP.write_text(P(QVT_WORK_DIR, 'a.txt'), 'x')\n",
       {},
       {}},
      {"a subclass inside", IMPORT + "class P(Path):\n    pass\nP(QVT_WORK_DIR, 'a.txt').write_text('x')\n", {}, {}},
      {"globbing the work directory", IMPORT + "files = sorted(Path(QVT_WORK_DIR).glob('*.png'))\n", {}, {}},
      {"a path's class inside",
       IMPORT + "p = Path(QVT_WORK_DIR)\np.__class__(QVT_WORK_DIR, 'a').write_text('x')\n",
       {},
       {}},
  });
}

}  // namespace
