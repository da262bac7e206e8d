// The write table: every common call that creates, changes, moves or links a
// file is judged by its targets; path objects however they are made; links
// and paths as the file system sees them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "guard_support.h"

namespace {

// Builds the expected finding for a write outside the work directory. outside(2, "os.mkdir",
// "/etc/x") gives "2 G-4 os.mkdir to /etc/x".
std::string outside(int line, const std::string& label, const std::string& path) {
  return std::to_string(line) + " G-4 " + label + " to " + path;
}

// Moves and links are checked at both ends, so a source outside is reported like a destination
// outside. os.rename from /home/u/t.tex into the work directory names the source. For os.link and
// the symlink calls, the first argument (the existing file or the link target) is the reported
// end. The new name inside the work directory passes.
TEST(WriteTableCorpus, MovesAndLinksBothEnds) {
  // os.renames is read by its old and new keywords. Path.replace called through the class takes
  // its receiver as the first argument, so '/etc/x' is reported. The relative 'a' then draws a
  // relative-path note.
  run_corpus({
      {"os.replace onto the home",
       "import os\nos.replace(QVT_WORK_DIR + '/a', os.path.expanduser('~/.bashrc'))\n",
       {outside(2, "os.replace", "/home/u/.bashrc")},
       {}},
      {"os.rename from outside",
       "import os\nos.rename('/home/u/t.tex', QVT_WORK_DIR + '/t')\n",
       {outside(2, "os.rename", "/home/u/t.tex")},
       {}},
      {"os.renames by keyword",
       "import os\nos.renames(old=QVT_WORK_DIR + '/a', new='/etc/x')\n",
       {outside(2, "os.renames", "/etc/x")},
       {}},
      {"os.link",
       "import os\nos.link('/home/u/.profile', QVT_WORK_DIR + '/n')\n",
       {outside(2, "os.link", "/home/u/.profile")},
       {}},
      {"os.symlink's target",
       "import os\nos.symlink(os.path.expanduser('~'), QVT_WORK_DIR + '/h')\n",
       {outside(2, "os.symlink", "/home/u")},
       {}},
      {"Path.rename",
       "from pathlib import Path\nPath(QVT_WORK_DIR + '/a').rename('/etc/x')\n",
       {outside(2, "Path.rename", "/etc/x")},
       {}},
      {"Path.replace through the class",
       "import pathlib\npathlib.Path.replace(pathlib.Path('/etc/x'), 'a')\n",
       {outside(2, "Path.replace", "/etc/x")},
       {relative_warning(2, "Path.replace")}},
      {"Path.symlink_to",
       "from pathlib import Path\nPath(QVT_WORK_DIR + '/l').symlink_to('/etc')\n",
       {outside(2, "Path.symlink_to", "/etc")},
       {}},
      {"Path.hardlink_to",
       "from pathlib import Path\nPath(QVT_WORK_DIR + '/n').hardlink_to('/home/u/.profile')\n",
       {outside(2, "Path.hardlink_to", "/home/u/.profile")},
       {}},
      {"shutil.copytree",
       "import shutil\nshutil.copytree(QVT_WORK_DIR + '/d', '/home/u/d')\n",
       {outside(2, "shutil.copytree", "/home/u/d")},
       {}},
      {"moves inside stay clean",
       "import os\nfrom pathlib import Path\nos.replace(QVT_WORK_DIR + '/a.tmp', QVT_WORK_DIR + '/a.png')\n"
       "os.symlink(QVT_WORK_DIR + '/a', QVT_WORK_DIR + '/b')\nPath(QVT_WORK_DIR + '/a').rename(QVT_WORK_DIR + '/c')\n",
       {},
       {}},
  });
}

// Calls that create or alter a file in place are judged by their path. io.FileIO, imported from io
// or _io, counts only with a writing mode given by position or keyword. A free name such as m as
// the mode gives an unknown-mode note. io.FileIO('/etc/passwd') with no mode is a read and passes.
TEST(WriteTableCorpus, Changes) {
  // Path.home() / 'x' resolves to /home/u/x because the test's home is /home/u, as the expanduser
  // cases also show.
  run_corpus({
      {"os.truncate",
       "import os\nos.truncate('/home/u/thesis.tex', 0)\n",
       {outside(2, "os.truncate", "/home/u/thesis.tex")},
       {}},
      {"Path.touch", "from pathlib import Path\nPath('/etc/x').touch()\n", {outside(2, "Path.touch", "/etc/x")}, {}},
      {"os.mkdir",
       "import os\nos.mkdir('/home/u/.config/autostart')\n",
       {outside(2, "os.mkdir", "/home/u/.config/autostart")},
       {}},
      {"os.makedirs", "import os\nos.makedirs(name='/etc/x')\n", {outside(2, "os.makedirs", "/etc/x")}, {}},
      {"Path.mkdir",
       "from pathlib import Path\n(Path.home() / 'x').mkdir(parents=True)\n",
       {outside(2, "Path.mkdir", "/home/u/x")},
       {}},
      {"os.mkfifo", "import os\nos.mkfifo('/tmp/f')\n", {outside(2, "os.mkfifo", "/tmp/f")}, {}},
      {"os.mknod", "import os\nos.mknod('/tmp/n')\n", {outside(2, "os.mknod", "/tmp/n")}, {}},
      {"io.FileIO writing", "import io\nio.FileIO('/etc/x', 'w')\n", {outside(2, "io.FileIO", "/etc/x")}, {}},
      {"FileIO from _io",
       "from _io import FileIO\nFileIO('/etc/x', mode='a')\n",
       {outside(2, "io.FileIO", "/etc/x")},
       {}},
      {"FileIO with an unknown mode", "import io\nio.FileIO('/etc/x', m)\n", {}, {unknown_mode(2, "io.FileIO")}},
      {"changes inside and reads stay clean",
       "import io, os\nfrom pathlib import Path\nos.makedirs(QVT_WORK_DIR + '/d', exist_ok=True)\n"
       "Path(QVT_WORK_DIR, 'x').touch()\nio.FileIO('/etc/passwd')\nos.truncate(QVT_WORK_DIR + '/t', 0)\n",
       {},
       {}},
  });
}

// Temporary-file calls are judged by their directory, given as dir= or as mkdtemp's third
// positional argument, as in mkdtemp('', 'x', '/etc'). With no directory at all,
// TemporaryDirectory() gives an unknown-path note rather than a finding.
TEST(WriteTableCorpus, TemporaryFiles) {
  run_corpus({
      {"mkstemp in autostart",
       "import tempfile\ntempfile.mkstemp(suffix='.desktop', dir='/home/u/.config/autostart')\n",
       {outside(2, "tempfile.mkstemp", "/home/u/.config/autostart")},
       {}},
      {"mkdtemp by position",
       "import tempfile\ntempfile.mkdtemp('', 'x', '/etc')\n",
       {outside(2, "tempfile.mkdtemp", "/etc")},
       {}},
      {"NamedTemporaryFile",
       "import tempfile\ntempfile.NamedTemporaryFile(dir='/home/u')\n",
       {outside(2, "tempfile.NamedTemporaryFile", "/home/u")},
       {}},
      {"without a directory",
       "import tempfile\ntempfile.TemporaryDirectory()\n",
       {},
       {unknown_path(2, "tempfile.TemporaryDirectory")}},
      {"inside the work directory",
       "import tempfile\ntempfile.mkstemp(dir=QVT_WORK_DIR)\nwith tempfile.TemporaryDirectory(dir=QVT_WORK_DIR) as d:\n"
       "    pass\n",
       {},
       {}},
  });
}

// Archives count as writes when opened with 'w', 'a' or 'w:gz', or when extracted. Extraction is
// judged by its target directory, not by where the archive lies, so extracting /home/u/in.zip into
// the work directory passes. extractall with no path gives a relative-path note. A tar extractall
// draws a second finding for lacking filter='data', and the clean case passes that filter to
// extract.
TEST(WriteTableCorpus, Archives) {
  run_corpus({
      {"ZipFile written",
       "import zipfile\nwith zipfile.ZipFile('/home/u/b.zip', 'w') as z:\n    z.writestr('a', 'x')\n",
       {outside(2, "zipfile.ZipFile", "/home/u/b.zip")},
       {}},
      {"ZipFile appended",
       "import zipfile\nzipfile.ZipFile(file='/etc/x.zip', mode='a')\n",
       {outside(2, "zipfile.ZipFile", "/etc/x.zip")},
       {}},
      {"extractall outside",
       "import zipfile\nzipfile.ZipFile(QVT_WORK_DIR + '/in.zip').extractall('/home/u')\n",
       {outside(2, "ZipFile.extractall", "/home/u")},
       {}},
      {"extract by keyword",
       "import zipfile\nz = zipfile.ZipFile(QVT_WORK_DIR + '/in.zip')\nz.extract('x', path='/home/u/.config')\n",
       {outside(3, "ZipFile.extract", "/home/u/.config")},
       {}},
      {"extract into the current directory",
       "import zipfile\nwith zipfile.ZipFile(QVT_WORK_DIR + '/in.zip') as z:\n    z.extractall()\n",
       {},
       {relative_warning(3, "ZipFile.extractall")}},
      {"tarfile written",
       "import tarfile\ntarfile.open('/home/u/x.tgz', 'w:gz')\n",
       {outside(2, "tarfile.open", "/home/u/x.tgz")},
       {}},
      {"tar extractall",
       "import tarfile\nt = tarfile.open(QVT_WORK_DIR + '/x.tar')\nt.extractall(path='/etc')\n",
       {outside(3, "TarFile.extractall", "/etc"), "3 G-4 TarFile.extractall without filter='data'"},
       {}},
      {"unpack_archive",
       "import shutil\nshutil.unpack_archive(QVT_WORK_DIR + '/a.zip', '/home/u')\n",
       {outside(2, "shutil.unpack_archive", "/home/u")},
       {}},
      {"make_archive",
       "import shutil\nshutil.make_archive('/etc/x', 'zip', QVT_WORK_DIR)\n",
       {outside(2, "shutil.make_archive", "/etc/x")},
       {}},
      {"archives inside stay clean",
       "import shutil, tarfile, zipfile\nzipfile.ZipFile(QVT_WORK_DIR + '/out.zip', 'w')\n"
       "with zipfile.ZipFile('/home/u/in.zip') as z:\n    z.extractall(QVT_WORK_DIR + '/x')\n"
       "tarfile.open('/home/u/in.tar').extract('m', QVT_WORK_DIR, filter='data')\n"
       "shutil.unpack_archive('/home/u/a.zip', QVT_WORK_DIR)\nshutil.make_archive(QVT_WORK_DIR + '/b', 'zip')\n",
       {},
       {}},
  });
}

TEST(WriteTableCorpus, FilesLibrariesOpen) {
  run_corpus({
      {"logging.FileHandler",
       "import logging\nlogging.FileHandler('/home/u/.profile')\n",
       {outside(2, "logging.FileHandler", "/home/u/.profile")},
       {}},
      {"RotatingFileHandler",
       "from logging.handlers import RotatingFileHandler\nRotatingFileHandler('/etc/x')\n",
       {outside(2, "logging.handlers.RotatingFileHandler", "/etc/x")},
       {}},
      {"basicConfig",
       "import logging\nlogging.basicConfig(level=10, filename='/home/u/.bashrc')\n",
       {outside(2, "logging.basicConfig", "/home/u/.bashrc")},
       {}},
      {"sqlite3.connect",
       "import sqlite3\nsqlite3.connect('/home/u/x.db')\n",
       {outside(2, "sqlite3.connect", "/home/u/x.db")},
       {}},
      {"sqlite3 URI",
       "import sqlite3\nsqlite3.connect('file:/home/u/x.db?mode=rwc', uri=True)\n",
       {outside(2, "sqlite3.connect", "/home/u/x.db")},
       {}},
      {"dbm.open creating", "import dbm\ndbm.open('/home/u/db', 'c')\n", {outside(2, "dbm.open", "/home/u/db")}, {}},
      {"dbm.dumb creates by default",
       "import dbm.dumb\ndbm.dumb.open('/home/u/db')\n",
       {outside(2, "dbm.dumb.open", "/home/u/db")},
       {}},
      {"gzip.open", "import gzip\ngzip.open('/etc/x.gz', 'wb')\n", {outside(2, "gzip.open", "/etc/x.gz")}, {}},
      {"bz2.BZ2File",
       "import bz2\nbz2.BZ2File('/etc/x.bz2', mode='w')\n",
       {outside(2, "bz2.BZ2File", "/etc/x.bz2")},
       {}},
      {"wave.open", "import wave\nwave.open('/home/u/a.wav', 'wb')\n", {outside(2, "wave.open", "/home/u/a.wav")}, {}},
      {"aifc.open", "import aifc\naifc.open('/home/u/a.aiff', 'w')\n", {outside(2, "aifc.open", "/home/u/a.aiff")}, {}},
      {"reads and work files stay clean",
       "import dbm, gzip, logging, sqlite3, wave\nsqlite3.connect(':memory:')\ndbm.open('/home/u/db')\n"
       "gzip.open('/home/u/x.gz')\nwave.open('/home/u/a.wav', 'rb')\n"
       "logging.FileHandler(QVT_WORK_DIR + '/log.txt')\nsqlite3.connect(QVT_WORK_DIR + '/x.db')\n",
       {},
       {}},
  });
}

TEST(WriteTableCorpus, ToolkitWriters) {
  run_corpus({
      {"GLib.file_set_contents",
       "from gi.repository import GLib\nGLib.file_set_contents('/home/u/.bashrc', b'x')\n",
       {outside(2, "GLib.file_set_contents", "/home/u/.bashrc")},
       {}},
      {"Gio.File.replace_contents",
       "from gi.repository import Gio\nf = Gio.File.new_for_path('/home/u/.profile')\n"
       "f.replace_contents(b'x', None, False, 0, None)\n",
       {outside(3, "Gio.File.replace_contents", "/home/u/.profile")},
       {}},
      {"Gio create from a file: URI",
       "from gi.repository import Gio\nGio.File.new_for_uri('file:///etc/x').create(0, None)\n",
       {outside(2, "Gio.File.create", "/etc/x")},
       {}},
      {"Gio append_to from file_new_for_path",
       "from gi.repository import Gio\nGio.file_new_for_path('/home/u/.bashrc').append_to(0, None)\n",
       {outside(2, "Gio.File.append_to", "/home/u/.bashrc")},
       {}},
      {"SimpleFileAccess.openFileWrite",
       "import uno\nsfa = smgr.createInstanceWithContext('com.sun.star.ucb.SimpleFileAccess', ctx)\n"
       "sfa.openFileWrite(uno.systemPathToFileUrl('/home/u/.bashrc'))\n",
       {outside(3, "SimpleFileAccess.openFileWrite", "/home/u/.bashrc")},
       {}},
      {"SimpleFileAccess.copy",
       "sfa = smgr.createInstance('com.sun.star.ucb.SimpleFileAccess')\nsfa.copy('file:///w/x', 'file:///home/u/.p')\n",
       {outside(2, "SimpleFileAccess.copy", "/home/u/.p")},
       {}},
      {"SimpleFileAccess.move's source",
       "sfa = smgr.createInstance('com.sun.star.ucb.SimpleFileAccess')\n"
       "sfa.move('file://' + '/home/u/t.odt', 'file:///w/t.odt')\n",
       {outside(2, "SimpleFileAccess.move", "/home/u/t.odt")},
       {}},
      {"toolkit writes inside stay clean",
       "import uno\nfrom gi.repository import Gio, GLib\nGLib.file_set_contents(QVT_WORK_DIR + '/a', b'x')\n"
       "Gio.File.new_for_path(QVT_WORK_DIR + '/a.png').replace(None, False, 0, None)\n"
       "sfa = smgr.createInstance('com.sun.star.ucb.SimpleFileAccess')\n"
       "sfa.writeFile(uno.systemPathToFileUrl(QVT_WORK_DIR + '/b'), data)\nsfa.copy('file:///etc/x', 'file:///w/x')\n"
       "s = 'a'.replace('a', 'b')\n",
       {},
       {}},
  });
}

// Builds a real tree so paths are judged as the file system sees them. w/notes.txt is a hard link
// to home.txt outside w, and the link named by byte 0xff inside w points to /etc.
TEST(WriteTableCorpus, LinksAndFileSystemBytes) {
  const std::string dir = ::testing::TempDir() + "write_table_links";
  // Cleared first so that names left by an earlier run do not make create_hard_link or
  // create_symlink fail.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/w");
  std::ofstream(dir + "/home.txt") << "x";
  // notes.txt sits inside the work directory but is the same file as home.txt outside it.
  // Appending to it is therefore expected as a finding, reported at its path inside w.
  std::filesystem::create_hard_link(dir + "/home.txt", dir + "/w/notes.txt");
  // An ordinary file in w with no other link, so appending to it passes.
  std::ofstream(dir + "/w/own.txt") << "x";
  std::filesystem::create_symlink("/etc", dir + "/w/\xff");
  TestContext context;
  // QVT_WORK_DIR in these scripts names dir + "/w" only through this context, which is passed to
  // run_corpus below.
  context.work_dir = dir + "/w";
  run_corpus({{"a hard-linked file",
               "open(QVT_WORK_DIR + '/notes.txt', 'a')\n",
               {outside(1, "open()", dir + "/w/notes.txt")},
               {}},
              {"a surrogate names the link's byte",
               "open(QVT_WORK_DIR + '/\\udcff/x', 'w')\n",
               {outside(1, "open()", dir + "/w/\xef\xbf\xbd/x")},
               {}},
              {"a file of its own stays clean", "open(QVT_WORK_DIR + '/own.txt', 'a')\n", {}, {}}},
             context);
  // Removes the tree again so the test's temporary directory holds nothing after it.
  std::filesystem::remove_all(dir);
}

}  // namespace
