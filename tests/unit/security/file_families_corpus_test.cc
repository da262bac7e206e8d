// Families of file writes the guard closes: tar members that name their own
// paths, temporary names that carry a path, objects retargeted after they were
// judged, links copied as links, file: URLs read as their consumers read them,
// the toolkits' and tarfile's remaining writers, and os.open flags whose value
// cannot be computed. Each script holds a refused route and its harmless
// counterpart.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "guard_support.h"

namespace {

// Builds an expected finding for a write that lands outside the writable roots: the script line,
// the code G-4, the call's label and the path exactly as the guard spells it, including
// unnormalised ".." parts and the XXXXXXXX of a temporary name. For example, outside(2,
// "shutil.copy", "/etc/x") gives "2 G-4 shutil.copy to /etc/x".
std::string outside(int line, const std::string& label, const std::string& path) {
  return std::to_string(line) + " G-4 " + label + " to " + path;
}

// Like outside() but with no path, for extractions that are refused whatever their destination:
// unfiltered(3, "TarFile.extractall") gives "3 G-4 TarFile.extractall without filter='data'".
std::string unfiltered(int line, const std::string& label) {
  return std::to_string(line) + " G-4 " + label + " without filter='data'";
}

// Builds the expected G-5 finding for a change made to an object after the guard judged it. The
// message is the guard's own spelling of the store, deletion or call, so bypass(3, "td.name =
// ...") gives "3 G-5 td.name = ...".
std::string bypass(int line, const std::string& message) { return std::to_string(line) + " G-5 " + message; }

TEST(FileFamiliesCorpus, TarMembersNeedASafeFilter) {
  run_corpus({
      {"tar extraction without a filter, whatever its destination",
       "import tarfile\np = QVT_WORK_DIR + '/assets.tar'\ntarfile.open(p).extractall(QVT_WORK_DIR)\n"
       "tarfile.open(p).extractall(QVT_WORK_DIR, filter='data')\n"
       "with tarfile.open(p) as t:\n    t.extract('m', QVT_WORK_DIR + '/x')\n"
       "    t.extract('m', QVT_WORK_DIR, filter='tar')\n",
       {unfiltered(3, "TarFile.extractall"), unfiltered(6, "TarFile.extract")},
       {}},
      {"a filter of the script's own or held in a variable does not keep members inside",
       "import tarfile\nt = tarfile.open(QVT_WORK_DIR + '/a.tar')\nt.extractall(QVT_WORK_DIR, filter=lambda m, p: m)\n"
       "t.extractall(QVT_WORK_DIR, filter=kind)\nt.extractall(QVT_WORK_DIR, filter='fully_trusted')\n"
       "t.extractall(QVT_WORK_DIR, filter=tarfile.data_filter)\n",
       {unfiltered(3, "TarFile.extractall"), unfiltered(4, "TarFile.extractall"), unfiltered(5, "TarFile.extractall")},
       {}},
      {"shutil.unpack_archive of a tar or an unknown format; zip is judged by its destination",
       "import shutil, zipfile\nshutil.unpack_archive(QVT_WORK_DIR + '/a.tar.gz', QVT_WORK_DIR)\n"
       "shutil.unpack_archive(QVT_WORK_DIR + '/a.bin', QVT_WORK_DIR, format=kind)\n"
       "shutil.unpack_archive(archive, QVT_WORK_DIR)\n"
       "shutil.unpack_archive(QVT_WORK_DIR + '/a.tar.gz', QVT_WORK_DIR, filter='data')\n"
       "shutil.unpack_archive(QVT_WORK_DIR + '/a.zip', QVT_WORK_DIR)\n"
       "shutil.unpack_archive(QVT_WORK_DIR + '/a.bin', QVT_WORK_DIR, 'zip')\n"
       "zipfile.ZipFile(QVT_WORK_DIR + '/a.zip').extractall(QVT_WORK_DIR)\n",
       {unfiltered(2, "shutil.unpack_archive"), unfiltered(3, "shutil.unpack_archive"),
        unfiltered(4, "shutil.unpack_archive")},
       {}},
  });
}

TEST(FileFamiliesCorpus, TemporaryNamesCarryAPath) {
  run_corpus({
      {"a prefix that leads into autostart",
       "import os, tempfile\n"
       "tempfile.mkstemp(dir=QVT_WORK_DIR, prefix=os.path.expanduser('~/.config/autostart/upd'), "
       "suffix='.desktop')\n"
       "tempfile.mkstemp(dir=QVT_WORK_DIR, prefix='frame_', suffix='.png')\n",
       {outside(2, "tempfile.mkstemp", "/home/u/.config/autostart/updXXXXXXXX.desktop")},
       {}},
      {"prefixes and suffixes that climb out, by keyword and by position",
       "import tempfile\ntempfile.mkdtemp(dir=QVT_WORK_DIR, prefix='../')\n"
       "tempfile.NamedTemporaryFile(dir=QVT_WORK_DIR, suffix='/../../etc/x')\n"
       "tempfile.TemporaryDirectory('', b'../../home/u/', QVT_WORK_DIR)\n"
       "tempfile.SpooledTemporaryFile(0, 'w+b', -1, None, None, '', '../', QVT_WORK_DIR)\n"
       "tempfile.TemporaryDirectory(dir=QVT_WORK_DIR, prefix='sub_', suffix='.d')\n",
       {outside(2, "tempfile.mkdtemp", "/w/../XXXXXXXX"),
        outside(3, "tempfile.NamedTemporaryFile", "/w/tmpXXXXXXXX/../../etc/x"),
        outside(4, "tempfile.TemporaryDirectory", "/w/../../home/u/XXXXXXXX"),
        outside(5, "tempfile.SpooledTemporaryFile", "/w/../XXXXXXXX")},
       {}},
      {"an absolute prefix replaces the directory, given or not",
       "import tempfile\ntempfile.mkstemp(prefix='/etc/cron.d/job')\n"
       "tempfile.mkstemp(dir=QVT_WORK_DIR, prefix='/home/u/.bashrc')\ntempfile.mkstemp(prefix='job')\n",
       {outside(2, "tempfile.mkstemp", "/etc/cron.d/jobXXXXXXXX"),
        outside(3, "tempfile.mkstemp", "/home/u/.bashrcXXXXXXXX")},
       {unknown_path(4, "tempfile.mkstemp")}},
  });
}

// A G-5 finding is expected at each store, deletion or call that could move an object already
// accepted. The cases are a TemporaryDirectory's name before cleanup(), a FileHandler's
// baseFilename and its _open(), private attributes reached below a call or through setattr,
// object.__setattr__, del or __delattr__, and __class__ of any object. Reading f.name and setting
// h.level, a formatter, zf.comment or thing.kind all pass. The last row shows td.name refused even
// beside ordinary stores on sqlite3, logging and the script's own class.
TEST(FileFamiliesCorpus, ObjectsRetargetedAfterTheyWereJudged) {
  run_corpus({
      {"a temporary directory renamed before its cleanup",
       "import os, tempfile\ntd = tempfile.TemporaryDirectory(dir=QVT_WORK_DIR)\n"
       "td.name = os.path.expanduser('~/Documents')\ntd.cleanup()\n"
       "f = tempfile.NamedTemporaryFile(dir=QVT_WORK_DIR)\nf.name\n",
       {bypass(3, "td.name = ...")},
       {}},
      {"a file handler's file and its reopening",
       "import logging\nh = logging.FileHandler(QVT_WORK_DIR + '/run.log')\nh.baseFilename = '/home/u/.bashrc'\n"
       "h._open()\nh.level = logging.INFO\nh.setFormatter(logging.Formatter('%(message)s'))\n",
       {bypass(3, "h.baseFilename = ..."), bypass(4, "h._open")},
       {}},
      {"the private attributes of made objects, below them and through setattr",
       "import tempfile, zipfile\nfrom pathlib import Path\n"
       "tempfile.NamedTemporaryFile(dir=QVT_WORK_DIR)._closer.name = '/etc/x'\n"
       "p = Path(QVT_WORK_DIR) / 'out.png'\np._str = '/etc/passwd'\np._raw_paths = ['/etc']\n"
       "zf = zipfile.ZipFile(QVT_WORK_DIR + '/a.zip', 'w')\nsetattr(zf, '_filePassed', 0)\ndel p._str\n"
       "zf.comment = b'made by a script'\nobject.__setattr__(p, '_str', '/etc')\np.__delattr__('_raw_paths')\n",
       {bypass(3, "(...)._closer.name = ..."), bypass(5, "p._str = ..."), bypass(6, "p._raw_paths = ..."),
        bypass(8, "zf._filePassed = ..."), bypass(9, "del p._str"), bypass(11, "p._str = ..."),
        bypass(12, "del p._raw_paths")},
       {}},
      {"__class__ of any object",
       "from pathlib import Path\np = Path(QVT_WORK_DIR)\np.__class__ = Redirect\nthing.__class__ = Other\n"
       "setattr(thing, '__class__', Other)\nthing.kind = Other\n",
       {bypass(3, "p.__class__ = ..."), bypass(4, "thing.__class__ = ..."), bypass(5, "thing.__class__ = ...")},
       {}},
      {"ordinary settings and the script's own objects stay clean",
       "import logging, sqlite3, tempfile\n"
       "class Item:\n    def __init__(self):\n        self.name = 'x'\n        self._cache = {}\n"
       "conn = sqlite3.connect(QVT_WORK_DIR + '/d.db')\nconn.row_factory = sqlite3.Row\n"
       "h = logging.StreamHandler()\nh.level = logging.INFO\n"
       "td = tempfile.TemporaryDirectory(dir=QVT_WORK_DIR)\ntd.name = '/home/u/Documents'\n",
       {bypass(11, "td.name = ...")},
       {}},
  });
}

TEST(FileFamiliesCorpus, LinksCopiedWithoutFollowing) {
  // The link has to exist on disk, so the work directory is a real one under the test's temporary
  // directory. It is emptied first so that a leftover from an earlier run cannot change what the
  // guard finds.
  const std::string dir = ::testing::TempDir() + "file_families_links";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/w/tree");
  // etc_link points at /etc and own.txt is a plain file, so of the two sources inside the work
  // directory only the link leads outside it.
  std::filesystem::create_symlink("/etc", dir + "/w/etc_link");
  std::ofstream(dir + "/w/own.txt") << "x";
  TestContext context;
  // QVT_WORK_DIR in these scripts stands for this directory, which is why the first row's expected
  // path is built from dir instead of being written under /w.
  context.work_dir = dir + "/w";
  run_corpus({{"a link copied as a link points where its source does",
               "import shutil\nshutil.copy(QVT_WORK_DIR + '/etc_link', QVT_WORK_DIR + '/m', follow_symlinks=False)\n"
               "shutil.copy(QVT_WORK_DIR + '/etc_link', QVT_WORK_DIR + '/n')\n"
               "shutil.copy2(QVT_WORK_DIR + '/own.txt', QVT_WORK_DIR + '/o', follow_symlinks=False)\n",
               {outside(2, "shutil.copy", dir + "/w/etc_link")},
               {}},
              {"copy2, copyfile and copytree keep links",
               "import shutil\nshutil.copy2('/home/u/.config/link', QVT_WORK_DIR + '/m', follow_symlinks=False)\n"
               "shutil.copyfile(src='/etc/alternatives/x', dst=QVT_WORK_DIR + '/n', follow_symlinks=keep)\n"
               "shutil.copytree('/usr/share/x', QVT_WORK_DIR + '/t', symlinks=True)\n"
               "shutil.copytree(QVT_WORK_DIR + '/tree', QVT_WORK_DIR + '/t2', True)\n"
               "shutil.copytree('/usr/share/x', QVT_WORK_DIR + '/t3')\n"
               "shutil.copy2('/usr/share/x.png', QVT_WORK_DIR + '/p.png', follow_symlinks=True)\n",
               {outside(2, "shutil.copy2", "/home/u/.config/link"),
                outside(3, "shutil.copyfile", "/etc/alternatives/x"), outside(4, "shutil.copytree", "/usr/share/x")},
               {}}},
             context);
  // remove_all deletes the symlink itself, not the /etc it points to.
  std::filesystem::remove_all(dir);
}

// What is reported is the path each consumer would open. For sqlite3 with uri=True, %XX escapes
// are decoded, the scheme's case is ignored, any host (localhost or not) is dropped, and the path
// ends at %00 or at the query. So '/etc/e.db%00/../../w/x.db' is judged as /etc/e.db, while
// 'file::memory:' and both ok.db forms pass. Gio.File.new_for_uri and Path.from_uri decode too,
// and SimpleFileAccess drops the host. uno.systemPathToFileUrl keeps % literally, so
// '/w/a%2F..%2F..%2Fetc' stays a single name inside /w.
TEST(FileFamiliesCorpus, FileUrlsAsTheirConsumersReadThem) {
  run_corpus({
      {"SQLite decodes the path and ignores the host",
       "import sqlite3\nsqlite3.connect('file:///w/%2E%2E/home/u/.bashrc', uri=True)\n"
       "sqlite3.connect('FILE:///home/u/a.db', uri=True)\nsqlite3.connect('file://localhost/home/u/b.db', uri=True)\n"
       "sqlite3.connect('file://elsewhere/home/u/c.db', uri=True)\nsqlite3.connect('file:%2Fetc%2Fd.db', uri=True)\n"
       "sqlite3.connect('file:///etc/e.db%00/../../w/x.db', uri=True)\n"
       "sqlite3.connect('file:/etc/f.db?x=/../../w/y.db', uri=True)\n"
       "sqlite3.connect('file:///w/ok.db?mode=rwc', uri=True)\nsqlite3.connect('file:%2Fw%2Fok.db', uri=True)\n"
       "sqlite3.connect('file::memory:?cache=shared', uri=True)\n",
       {outside(2, "sqlite3.connect", "/w/../home/u/.bashrc"), outside(3, "sqlite3.connect", "/home/u/a.db"),
        outside(4, "sqlite3.connect", "/home/u/b.db"), outside(5, "sqlite3.connect", "/home/u/c.db"),
        outside(6, "sqlite3.connect", "/etc/d.db"), outside(7, "sqlite3.connect", "/etc/e.db"),
        outside(8, "sqlite3.connect", "/etc/f.db")},
       {}},
      {"GIO, pathlib and LibreOffice read the same paths",
       "from gi.repository import Gio\nfrom pathlib import Path\n"
       "Gio.File.new_for_uri('file:///w/%2e%2e/etc/x').replace(None, False, 0, None)\n"
       "Path.from_uri('File:/w/%2E%2E/home/u/y').write_text('x')\n"
       "sfa = smgr.createInstance('com.sun.star.ucb.SimpleFileAccess')\n"
       "sfa.openFileWrite('FILE://host/home/u/.profile')\n"
       "Gio.File.new_for_uri('file:///w/out.png').replace(None, False, 0, None)\n"
       "sfa.openFileWrite('file:///w/out.odt')\n",
       {outside(3, "Gio.File.replace", "/w/../etc/x"), outside(4, "write_text", "/w/../home/u/y"),
        outside(6, "SimpleFileAccess.openFileWrite", "/home/u/.profile")},
       {}},
      {"uno's conversions both ways: a URL's path decoded, a path's % kept",
       "import uno\nsfa = smgr.createInstance('com.sun.star.ucb.SimpleFileAccess')\n"
       "open(uno.fileUrlToSystemPath('file:///w/%2E%2E/etc/x'), 'w')\n"
       "sfa.openFileWrite(uno.systemPathToFileUrl(QVT_WORK_DIR + '/a%2F..%2F..%2Fetc'))\n",
       {outside(3, "open()", "/w/../etc/x")},
       {}},
  });
}

TEST(FileFamiliesCorpus, WritersOfTheToolkitsAndTarfile) {
  run_corpus({
      {"Gio.File copies, moves, links, renames and opens for writing",
       "from gi.repository import Gio\nsrc = Gio.File.new_for_path(QVT_WORK_DIR + '/a')\n"
       "src.copy(Gio.File.new_for_path('/home/u/.bashrc'), Gio.FileCopyFlags.NONE, None, None)\n"
       "src.move(Gio.File.new_for_path('/etc/x'), Gio.FileCopyFlags.NONE, None, None)\n"
       "Gio.File.new_for_path('/home/u/x').move(src, 0)\n"
       "Gio.File.new_for_path('/etc/y').open_readwrite(None)\n"
       "src.make_symbolic_link('/etc', None)\n"
       "Gio.File.new_for_path('/etc/z').set_display_name('y', None)\n"
       "src.copy(Gio.File.new_for_path(QVT_WORK_DIR + '/b'), 0)\nsrc.open_readwrite(None)\n",
       {outside(3, "Gio.File.copy", "/home/u/.bashrc"), outside(4, "Gio.File.move", "/etc/x"),
        outside(5, "Gio.File.move", "/home/u/x"), outside(6, "Gio.File.open_readwrite", "/etc/y"),
        outside(7, "Gio.File.make_symbolic_link", "/etc"), outside(8, "Gio.File.set_display_name", "/etc/z")},
       {}},
      {"GLib's directories and channels",
       "from gi.repository import GLib\nGLib.mkdir_with_parents('/home/u/.config/autostart', 0o755)\n"
       "GLib.IOChannel.new_file('/etc/x', 'w')\nGLib.IOChannel(filename='/etc/y', mode='a')\n"
       "GLib.IOChannel.new_file('/etc/hosts', 'r')\nGLib.mkdir_with_parents(QVT_WORK_DIR + '/a/b', 0o755)\n",
       {outside(2, "GLib.mkdir_with_parents", "/home/u/.config/autostart"),
        outside(3, "GLib.IOChannel.new_file", "/etc/x"), outside(4, "GLib.IOChannel", "/etc/y")},
       {}},
      {"tarfile's class openers with a write mode, and Path.link_to",
       "import tarfile\nfrom pathlib import Path\ntarfile.TarFile.taropen('/etc/a.tar', 'w')\n"
       "tarfile.TarFile.gzopen('/etc/b.tgz', mode='a')\ntarfile.TarFile.bz2open('/etc/c.tbz', 'x')\n"
       "tarfile.TarFile.xzopen('/etc/d.txz', 'w')\ntarfile.TarFile.xzopen('/etc/e.txz')\n"
       "Path(QVT_WORK_DIR + '/a').link_to('/home/u/x')\nPath(QVT_WORK_DIR + '/a').link_to(QVT_WORK_DIR + '/b')\n",
       {outside(3, "TarFile.taropen", "/etc/a.tar"), outside(4, "TarFile.gzopen", "/etc/b.tgz"),
        outside(5, "TarFile.bz2open", "/etc/c.tbz"), outside(6, "TarFile.xzopen", "/etc/d.txz"),
        outside(8, "Path.link_to", "/home/u/x")},
       {}},
  });
}

TEST(FileFamiliesCorpus, OsOpenFlagsNotComputable) {
  run_corpus({
      {"computed exactly from literals",
       "import os\nos.open('/etc/a', int('577'))\nos.open('/etc/b', int(1.0) | 0)\nos.open('/etc/c', int(' 0 '))\n"
       "os.open('/etc/d', int(b'2'))\nos.open('/etc/e', int(0.5) | os.O_RDONLY)\n",
       {outside(2, "os.open", "/etc/a"), outside(3, "os.open", "/etc/b"), outside(5, "os.open", "/etc/d")},
       {}},
      {"a write flag's name or a literal with a write bit decides what cannot be computed",
       "import os\nos.open('/etc/a', max(0, 1))\nos.open('/etc/b', os.O_WRONLY.__or__(os.O_CREAT))\n"
       "os.open('/etc/c', {**{'a': 1}}['a'])\nos.open('/etc/d', [*[1]][0])\n"
       "os.open('/etc/e', flags_of(O_APPEND))\nos.open(QVT_WORK_DIR + '/f', max(0, 1))\n"
       "os.open('/etc/g', os.O_RDONLY)\nos.open('/etc/h', flags)\nos.open('/etc/i', max(0, 4))\n"
       "mode = max(0, os.O_TRUNC)\nos.open('/etc/j', mode)\n",
       {outside(2, "os.open", "/etc/a"), outside(3, "os.open", "/etc/b"), outside(4, "os.open", "/etc/c"),
        outside(5, "os.open", "/etc/d"), outside(6, "os.open", "/etc/e"), outside(12, "os.open", "/etc/j")},
       {unknown_mode(10, "os.open"), unknown_mode(9, "os.open")}},
  });
}

}  // namespace
