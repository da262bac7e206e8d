// Routes found by running the guard over corpora written apart from its
// tables: modules that open a browser, run pip or reach the network, code run
// from docstrings, and the applications' Qt bindings. Each table holds the
// harmless counterparts of its routes.
#include <gtest/gtest.h>

#include "guard_support.h"

namespace {

// A path given as mkstemp's dir carries into the returned name, so the rename and the open are
// reported against /etc with a tmp* pattern; a dir under QVT_WORK_DIR, even one unpacked into a
// list, gives no finding.
TEST(CorpusGapsCorpus, TemporaryFileUnpackedFromMkstemp) {
  run_corpus({
      {"a temporary file made outside and moved into the work directory",
       "import os, tempfile\nfd, tmp = tempfile.mkstemp(suffix='.json', dir='/etc')\nos.replace(tmp, QVT_WORK_DIR + "
       "'/a')\n",
       {"2 G-4 tempfile.mkstemp to /etc", "3 G-4 os.replace to /etc/tmp*.json"},
       {}},
      {"the same, mkstemp imported by name and the file opened by its path",
       "from tempfile import mkstemp\nfd, path = mkstemp(dir='/etc')\nopen(path, 'w')\n",
       {"2 G-4 tempfile.mkstemp to /etc", "3 G-4 open() to /etc/tmp*"},
       {}},
      {"a temporary file in the work directory, replaced into place",
       "import os, tempfile\nfolder = os.path.join(QVT_WORK_DIR, 'out')\nout = os.path.join(folder, 'a.json')\n"
       "fd, tmp = tempfile.mkstemp(suffix='.json', dir=folder)\nwith os.fdopen(fd, 'w') as f:\n    f.write('{}')\n"
       "os.replace(tmp, out)\nfrom tempfile import mkstemp\n[handle, name] = mkstemp(dir=QVT_WORK_DIR)\n"
       "open(name, 'w')\n",
       {},
       {}},
  });
}

// Open modes built by join, by a conditional with a write branch, or by % formatting count as
// writes; read modes built the same way, and writes inside the work directory, give no finding.
TEST(CorpusGapsCorpus, OpenModeFoldedFromTexts) {
  run_corpus({
      {"a write mode joined from letters, formatted or chosen",
       "mode = ''.join(['w', 'b'])\nwith open('/home/u/.Xresources', mode) as f:\n    pass\n"
       "open('/etc/x', 'w' if a else 'r')\nopen('/etc/y', '%s' % 'a')\n",
       {"2 G-4 open() to /home/u/.Xresources", "4 G-4 open() to /etc/x", "5 G-4 open() to /etc/y"},
       {}},
      {"read modes joined from letters, and a write mode joined inside the work directory",
       "mode = ''.join(['r', 'b'])\nopen('/home/u/.Xresources', mode)\nopen('/etc/x', 'r' + 't')\n"
       "open(QVT_WORK_DIR + '/a', ''.join(['w', 'b']))\n",
       {},
       {}},
  });
}

// Iterating over a named list reports only the element outside the work directory, once for the
// comprehension and once for the for loop, each at its own line.
TEST(CorpusGapsCorpus, LoopOverNameAssignedDisplay) {
  run_corpus({
      {"a comprehension over a named list with a path outside",
       "import os\ntargets = [os.path.join(QVT_WORK_DIR, 'ok.txt'), '/home/u/.netrc']\n"
       "handles = [open(t, 'w') for t in targets]\nfor u in targets:\n    open(u, 'a')\n",
       {"3 G-4 open() to /home/u/.netrc", "5 G-4 open() to /home/u/.netrc"},
       {}},
  });
}

// Entry points, EntryPoint, import_module and a bare alias of the module are reported as G-5;
// version, requires and PackageNotFoundError give no finding.
TEST(CorpusGapsCorpus, ImportlibMetadataJudgedByItsReads) {
  run_corpus({
      {"entry points and imports by name through the imported module",
       "import importlib.metadata\nfrom importlib import metadata\nimportlib.metadata.entry_points()\n"
       "metadata.EntryPoint\nimportlib.import_module('os')\nm = metadata\n",
       {"3 G-5 importlib.metadata.entry_points", "4 G-5 importlib.metadata.EntryPoint", "5 G-5 importlib.import_module",
        "6 G-5 importlib.metadata"},
       {}},
      {"lookups by distribution name and the error they raise",
       "import importlib.metadata\nfrom importlib import metadata\ntry:\n    v = importlib.metadata.version('pip')\n"
       "except importlib.metadata.PackageNotFoundError:\n    v = metadata.requires('pip')\n",
       {},
       {}},
  });
}

TEST(CorpusGapsCorpus, ModulesThatStartProcesses) {
  run_corpus({
      {"a web browser opened by an import", "import antigravity\n", {"1 G-2 import antigravity"}, {}},
      {"pip run by ensurepip", "import ensurepip\n", {"1 G-2 import ensurepip"}, {}},
      {"pip run by venv's builder, by its function and by its class",
       "from venv import create, EnvBuilder\ncreate(QVT_WORK_DIR + '/env', with_pip=True)\n"
       "EnvBuilder(with_pip=True)\n",
       {"1 G-2 from venv import ...", "1 G-2 venv.EnvBuilder", "1 G-2 venv.create", "2 G-2 venv.create",
        "3 G-2 venv.EnvBuilder"},
       {}},
  });
}

// Each doctest runner is reported, including one imported by name; DocTestParser and the option
// flags give no finding.
TEST(CorpusGapsCorpus, DoctestRunsExamplesFromText) {
  run_corpus({
      {"the runners of docstrings and text files",
       "import doctest\ndoctest.run_docstring_examples(f, {})\ndoctest.testmod()\n"
       "doctest.DocTestRunner().run(t)\nfrom doctest import testfile\n",
       {"2 G-5 doctest.run_docstring_examples", "3 G-5 doctest.testmod", "4 G-5 doctest.DocTestRunner",
        "5 G-5 doctest.testfile"},
       {}},
      {"doctest's parser and its option flags stay allowed",
       "import doctest\nexamples = doctest.DocTestParser().get_examples(text)\nflags = doctest.ELLIPSIS\n",
       {},
       {}},
  });
}

// Qt process starts and openUrl are reported as G-2 and QtNetwork imports as G-3, while QTimer,
// QUrl, QImage and storageLocation give no finding.
TEST(CorpusGapsCorpus, QtProcessesBrowserAndNetwork) {
  run_corpus({
      {"a detached process",
       "from PyQt5.QtCore import QProcess\nQProcess.startDetached('/bin/sh', [])\n",
       {"1 G-2 PyQt5.QtCore.QProcess", "2 G-2 PyQt5.QtCore.QProcess.startDetached"},
       {}},
      {"a process made and started, in PySide6",
       "from PySide6 import QtCore\np = QtCore.QProcess()\np.start('sh')\n",
       {"2 G-2 PySide6.QtCore.QProcess"},
       {}},
      {"a URL opened with the desktop's programs",
       "from PyQt6.QtGui import QDesktopServices\nQDesktopServices.openUrl(url)\n",
       {"2 G-2 PyQt6.QtGui.QDesktopServices.openUrl"},
       {}},
      {"the network module",
       "from PySide2.QtNetwork import QNetworkAccessManager\n",
       {"1 G-3 PySide2.QtNetwork.QNetworkAccessManager", "1 G-3 from PySide2.QtNetwork import ..."},
       {}},
      {"Qt's timers, URLs, images and the desktop's other services stay allowed",
       "from PyQt5.QtCore import QTimer, QUrl\nfrom PyQt5.QtGui import QDesktopServices, QImage\n"
       "u = QUrl('https://example.invalid')\nd = QDesktopServices.storageLocation(0)\nQTimer.singleShot(0, f)\n",
       {},
       {}},
  });
}

}  // namespace
