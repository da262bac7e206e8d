/*
 * These tests check the lookup functions of the guard's name tables. Each test builds a table of
 * input names with the expected category, canonical name, spec or boolean, then loops over it and
 * streams the input into any failure message. classify_dotted_name covers whole dotted names,
 * including private members that take their public sibling's category. classify_attribute_name
 * covers single attributes refused on any object. The remaining tests pin canonical module
 * mapping, builtins-prefix stripping, pathlib splitting, namespace predicates, write-call specs
 * and path functions.
 */
#include "security/tables/name_classification.h"
#include "security/tables/write_call_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using Category = std::optional<GuardCategory>;

// The table shows how a dotted name is classified. A module entry covers its own members
// (subprocess gives subprocess.Popen, pty gives pty.spawn), while a function or family entry
// covers no further dotted part (shutil.rmtree.x and os.exec.x give nothing). Family entries also
// extend within the last component: os.exec covers os.execvpe and os.spawn covers os.spawnlp, but
// os.exe and os.spaw stay unclassified.
TEST(NameClassification, RefusedNamesAndFamilies) {
  // Matching is case-sensitive and anchored at the start: Eval, pathlib.path.unlink and
  // gimpfu.pdb.gimp_image_scale give nothing. No builtins prefix is stripped here, so
  // builtins.eval and __builtins__.eval give nothing even though eval is refused. When entries
  // nest, the longest wins: multiprocessing is ProcessLaunch but multiprocessing.connection is
  // NetworkAccess. Implementation modules count as their public ones, so posix.system is refused,
  // while posixpath.join, like os.path.join, is not.
  const std::pair<const char*, Category> cases[] = {
      {"os.remove", GuardCategory::FileDeletion},
      {"os.removedirs", GuardCategory::FileDeletion},
      {"shutil.rmtree", GuardCategory::FileDeletion},
      {"pathlib.Path.unlink", GuardCategory::FileDeletion},
      {"pathlib.PureWindowsPath.rmdir", GuardCategory::FileDeletion},
      {"os.execvpe", GuardCategory::ProcessLaunch},
      {"os.exec", GuardCategory::ProcessLaunch},
      {"os.spawn", GuardCategory::ProcessLaunch},
      {"os.spawnlp", GuardCategory::ProcessLaunch},
      {"os.posix_spawnp", GuardCategory::ProcessLaunch},
      {"subprocess", GuardCategory::ProcessLaunch},
      {"subprocess.Popen", GuardCategory::ProcessLaunch},
      {"pty", GuardCategory::ProcessLaunch},
      {"pty.spawn", GuardCategory::ProcessLaunch},
      {"http.client", GuardCategory::NetworkAccess},
      {"http.client.HTTPConnection", GuardCategory::NetworkAccess},
      {"urllib.request", GuardCategory::NetworkAccess},
      {"requests", GuardCategory::NetworkAccess},
      {"socket.socket", GuardCategory::NetworkAccess},
      {"__builtins__", GuardCategory::AnalysisBypass},
      {"eval", GuardCategory::AnalysisBypass},
      {"importlib.util", GuardCategory::AnalysisBypass},
      {"ctypes", GuardCategory::AnalysisBypass},
      // Implementation modules and asyncio's process functions.
      {"posix.system", GuardCategory::ProcessLaunch},
      {"posix.execv", GuardCategory::ProcessLaunch},
      {"posix.posix_spawn", GuardCategory::ProcessLaunch},
      {"posix.unlink", GuardCategory::FileDeletion},
      {"posix.rmdir", GuardCategory::FileDeletion},
      {"_posixsubprocess", GuardCategory::ProcessLaunch},
      {"_posixsubprocess.fork_exec", GuardCategory::ProcessLaunch},
      {"_socket", GuardCategory::NetworkAccess},
      {"_socket.socket", GuardCategory::NetworkAccess},
      {"asyncio.create_subprocess_exec", GuardCategory::ProcessLaunch},
      {"asyncio.create_subprocess_shell", GuardCategory::ProcessLaunch},
      {"asyncio.subprocess", GuardCategory::ProcessLaunch},
      {"asyncio.subprocess.Process", GuardCategory::ProcessLaunch},
      {"sys.modules", GuardCategory::AnalysisBypass},
      {"_ctypes.dlopen", GuardCategory::AnalysisBypass},
      {"_imp", GuardCategory::AnalysisBypass},
      {"_frozen_importlib_external.SourceFileLoader", GuardCategory::AnalysisBypass},
      // Frames, every live object, and code run from text or from serialised
      // objects.
      {"sys._getframe", GuardCategory::AnalysisBypass},
      {"inspect.currentframe", GuardCategory::AnalysisBypass},
      {"gc.get_referrers", GuardCategory::AnalysisBypass},
      {"breakpoint", GuardCategory::AnalysisBypass},
      {"code.interact", GuardCategory::AnalysisBypass},
      {"codeop", GuardCategory::AnalysisBypass},
      {"runpy.run_module", GuardCategory::AnalysisBypass},
      {"pdb.run", GuardCategory::AnalysisBypass},
      {"pdb.Pdb", GuardCategory::AnalysisBypass},
      {"timeit.main", GuardCategory::AnalysisBypass},
      {"cProfile.runctx", GuardCategory::AnalysisBypass},
      {"pickle.loads", GuardCategory::AnalysisBypass},
      {"_pickle.Unpickler", GuardCategory::AnalysisBypass},
      {"marshal.load", GuardCategory::AnalysisBypass},
      {"shelve", GuardCategory::AnalysisBypass},
      {"shelve.open", GuardCategory::AnalysisBypass},
      {"logging.config.listen", GuardCategory::AnalysisBypass},
      {"typing.get_type_hints", GuardCategory::AnalysisBypass},
      {"pydoc.locate", GuardCategory::AnalysisBypass},
      {"pkgutil.resolve_name", GuardCategory::AnalysisBypass},
      {"bpy.utils.execfile", GuardCategory::AnalysisBypass},
      {"_ctypes", GuardCategory::AnalysisBypass},
      // Processes and network modules.
      {"os.fork", GuardCategory::ProcessLaunch},
      {"os.forkpty", GuardCategory::ProcessLaunch},
      {"multiprocessing", GuardCategory::ProcessLaunch},
      {"multiprocessing.Pool", GuardCategory::ProcessLaunch},
      {"concurrent.futures.ProcessPoolExecutor", GuardCategory::ProcessLaunch},
      {"webbrowser.open", GuardCategory::ProcessLaunch},
      {"pydoc.pipepager", GuardCategory::ProcessLaunch},
      {"gi.repository.GLib.spawn_async", GuardCategory::ProcessLaunch},
      {"gi.repository.Gio.Subprocess", GuardCategory::ProcessLaunch},
      {"gi.repository.Gio.SubprocessLauncher.new", GuardCategory::ProcessLaunch},
      {"gi.repository.Gio.AppInfo.create_from_commandline", GuardCategory::ProcessLaunch},
      {"http.server", GuardCategory::NetworkAccess},
      {"http.server.HTTPServer", GuardCategory::NetworkAccess},
      {"ssl", GuardCategory::NetworkAccess},
      {"_ssl.SSLContext", GuardCategory::NetworkAccess},
      {"xmlrpc.client", GuardCategory::NetworkAccess},
      {"telnetlib.Telnet", GuardCategory::NetworkAccess},
      {"asyncio.open_connection", GuardCategory::NetworkAccess},
      {"urllib3", GuardCategory::NetworkAccess},
      {"urllib3.PoolManager", GuardCategory::NetworkAccess},
      {"websocket", GuardCategory::NetworkAccess},
      {"websockets.connect", GuardCategory::NetworkAccess},
      {"paramiko.SSHClient", GuardCategory::NetworkAccess},
      // The longest entry decides: multiprocessing's connections are network.
      {"multiprocessing.connection", GuardCategory::NetworkAccess},
      {"multiprocessing.connection.Client", GuardCategory::NetworkAccess},
      {"gi.repository.Gio.File.trash", GuardCategory::FileDeletion},
      // Texts that merely resemble refused names.
      {"", std::nullopt},
      {"os", std::nullopt},
      {"os.path.join", std::nullopt},
      {"os.exe", std::nullopt},
      {"os.spaw", std::nullopt},
      {"os.exec.x", std::nullopt},
      {"os.kill", std::nullopt},
      {"shutil.move", std::nullopt},
      {"shutil.rmtree.x", std::nullopt},
      {"open", std::nullopt},
      {"getattr", std::nullopt},
      {"builtins", std::nullopt},
      {"http", std::nullopt},
      {"urllib2", std::nullopt},
      {"sockets", std::nullopt},
      {"subprocessx", std::nullopt},
      {"pty2", std::nullopt},
      {"ptyprocess", std::nullopt},
      {"Eval", std::nullopt},
      {"posix", std::nullopt},
      {"posix.getcwd", std::nullopt},
      {"posix.exec.x", std::nullopt},
      {"asyncio", std::nullopt},
      {"asyncio.run", std::nullopt},
      {"asyncio.create_subprocess", std::nullopt},
      {"asyncio.subprocessx", std::nullopt},
      {"_sockets", std::nullopt},
      {"_posixsubprocessx", std::nullopt},
      {"pathlib.Path.unlink.x", std::nullopt},
      {"pathlib.path.unlink", std::nullopt},
      {"pathlib.Foo.unlink", std::nullopt},
      {"__builtins__.eval", std::nullopt},
      {"builtins.eval", std::nullopt},
      {"sys", std::nullopt},
      {"sys.argv", std::nullopt},
      {"sys.modulesx", std::nullopt},
      {"posixpath.join", std::nullopt},
      {"code", std::nullopt},
      {"code.co_consts", std::nullopt},
      {"pdb", std::nullopt},
      {"pdb.gimp_image_scale", std::nullopt},
      {"gimpfu.pdb.gimp_image_scale", std::nullopt},
      {"timeit", std::nullopt},
      {"timeit.timeit", std::nullopt},
      {"pickle", std::nullopt},
      {"pickle.dumps", std::nullopt},
      {"asyncio.sleep", std::nullopt},
      {"os.getpid", std::nullopt},
      {"concurrent.futures.ThreadPoolExecutor", std::nullopt},
      {"multiprocessingx", std::nullopt},
      {"websocketx", std::nullopt},
      {"gi.repository.GLib.idle_add", std::nullopt},
      {"gi.repository.Gio.File.new_for_path", std::nullopt},
      {"gi.repository.Gio.SubprocessFlags", std::nullopt},
      {"bpy.ops.mesh.primitive_cube_add", std::nullopt},
      {"logging.configx", std::nullopt},
      {"inspect.getsource", std::nullopt},
  };
  // Comparing the two optionals treats two nullopt values as equal, so each unclassified row
  // passes only when nothing is returned.
  for (const auto& [name, category] : cases) EXPECT_EQ(classify_dotted_name(name), category) << name;
}

// The cases show that, after leading underscores are dropped, the private name counts when it, or
// its part before the next underscore, classifies. Traced: _rmtree_unsafe leads to rmtree
// (FileDeletion), and _mkstemp_inner leads to mkstemp, a write call (WriteOutsideWorkDir).
// _rmtreex leads to rmtreex and matches nothing. Dunder names such as __rmtree__, a lone
// underscore, and bare names such as _eval with no module stay unclassified.
TEST(NameClassification, PrivateMembersHaveTheCategoryOfTheirPublicSibling) {
  const std::pair<const char*, Category> cases[] = {
      {"os._execvpe", GuardCategory::ProcessLaunch},
      {"os._spawnvef", GuardCategory::ProcessLaunch},
      {"posix._execvpe", GuardCategory::ProcessLaunch},
      {"shutil._rmtree_unsafe", GuardCategory::FileDeletion},
      {"shutil._rmtree_safe_fd", GuardCategory::FileDeletion},
      {"shutil.__rmtree", GuardCategory::FileDeletion},
      {"pickle._loads", GuardCategory::AnalysisBypass},
      {"pickle._Unpickler", GuardCategory::AnalysisBypass},
      {"gi.repository.GLib._spawn_sync", GuardCategory::ProcessLaunch},
      // A helper of a write call writes where the write checks do not look.
      {"shutil._copytree", GuardCategory::WriteOutsideWorkDir},
      {"tempfile._mkstemp_inner", GuardCategory::WriteOutsideWorkDir},
      // No public sibling is refused, or the name is not private.
      {"os._exit", std::nullopt},
      {"os._exists", std::nullopt},
      {"os._wrap_close", std::nullopt},
      {"shutil._destinsrc", std::nullopt},
      {"shutil._rmtreex", std::nullopt},
      {"shutil.__rmtree__", std::nullopt},
      {"shutil._", std::nullopt},
      {"_eval", std::nullopt},
      {"_exec", std::nullopt},
      {"json._loads", std::nullopt},
  };
  for (const auto& [name, category] : cases) EXPECT_EQ(classify_dotted_name(name), category) << name;
}

// The search-path names form a fixed set, and __path__ is accepted bare or as the last component
// of any module. A near miss (sys.paths, sys.path_x), a member of a path list (sys.path.append) or
// a fused prefix (x__path__) is rejected.
TEST(NameClassification, ModuleSearchPaths) {
  for (const char* name :
       {"sys.path", "sys.path_hooks", "sys.meta_path", "sys.path_importer_cache", "json.__path__", "__path__"}) {
    EXPECT_TRUE(is_module_search_path(name)) << name;
  }
  for (const char* name : {"", "sys", "sys.paths", "os.path", "sys.path.append", "x__path__", "sys.path_x"}) {
    EXPECT_FALSE(is_module_search_path(name)) << name;
  }
}

// classify_attribute_name judges one attribute name alone. The frame, code and traceback
// attributes, the event-loop transport helpers and the loader hooks are refused. Near misses (co_,
// co, _create, _make_socket_transport) and the introspection dunders __class__, __mro__ and
// __dict__ are not. The corpus flags __dict__ only when it is read from a name such as os or
// os.path, both of which is_guarded_namespace accepts.
TEST(NameClassification, AttributesRefusedOnAnyObject) {
  const std::pair<const char*, Category> cases[] = {
      {"__subclasses__", GuardCategory::AnalysisBypass},
      {"__globals__", GuardCategory::AnalysisBypass},
      {"__code__", GuardCategory::AnalysisBypass},
      {"__closure__", GuardCategory::AnalysisBypass},
      {"f_back", GuardCategory::AnalysisBypass},
      {"tb_frame", GuardCategory::AnalysisBypass},
      {"ag_frame", GuardCategory::AnalysisBypass},
      {"create_connection", GuardCategory::NetworkAccess},
      {"create_datagram_endpoint", GuardCategory::NetworkAccess},
      {"subprocess_shell", GuardCategory::ProcessLaunch},
      {"_make_subprocess_transport", GuardCategory::ProcessLaunch},
      {"getaddrinfo", GuardCategory::NetworkAccess},
      {"_getaddrinfo_debug", GuardCategory::NetworkAccess},
      {"_create_connection_transport", GuardCategory::NetworkAccess},
      {"_create_server_getaddrinfo", GuardCategory::NetworkAccess},
      {"__loader__", GuardCategory::AnalysisBypass},
      {"exec_module", GuardCategory::AnalysisBypass},
      {"_evaluate", GuardCategory::AnalysisBypass},
      {"_create", std::nullopt},
      {"_make_socket_transport", std::nullopt},
      {"loader", std::nullopt},
      {"__class__", std::nullopt},
      {"__name__", std::nullopt},
      {"__mro__", std::nullopt},
      {"__dict__", std::nullopt},
      {"f_code", GuardCategory::AnalysisBypass},
      {"co_consts", GuardCategory::AnalysisBypass},
      {"co_", std::nullopt},
      {"co", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, category] : cases) EXPECT_EQ(classify_attribute_name(name), category) << name;
}

// Only exact names are accepted, with no prefix or suffix matching. bpy.ops is guarded but
// bpy.data is not, and osx and subprocessx are rejected even though os and subprocess are
// accepted.
TEST(NameClassification, GuardedNamespaces) {
  for (const char* name : {"builtins", "__builtins__", "__main__",          "os",      "posix",   "os.path", "io",
                           "shutil",   "pathlib",      "subprocess",        "sys",     "gc",      "inspect", "pickle",
                           "logging",  "gi",           "gi.repository.Gio", "asyncio", "_ctypes", "bpy.ops"}) {
    EXPECT_TRUE(is_guarded_namespace(name)) << name;
  }
  for (const char* name : {"", "json", "math", "gimpfu", "bpy.data", "obj", "o", "osx", "subprocessx"}) {
    EXPECT_FALSE(is_guarded_namespace(name)) << name;
  }
}

// Only a whole first component is rewritten, and the rest of the name is kept. For example,
// posix.path.join becomes os.path.join and _frozen_importlib becomes importlib._bootstrap. Names
// whose first component merely starts with an implementation name (_iox, posixpaths, _sockets)
// come back unchanged, as do public names and the empty string.
TEST(NameClassification, ImplementationModulesCountAsTheirPublicModules) {
  const std::pair<const char*, const char*> cases[] = {
      {"posix", "os"},
      {"posix.open", "os.open"},
      {"posix.path.join", "os.path.join"},
      {"_posixsubprocess", "subprocess"},
      {"_posixsubprocess.fork_exec", "subprocess.fork_exec"},
      {"_socket.socket", "socket.socket"},
      {"posixpath.join", "os.path.join"},
      {"_io.open", "io.open"},
      {"_pyio", "io"},
      {"_frozen_importlib._call_with_frames_removed", "importlib._bootstrap._call_with_frames_removed"},
      {"_iox.open", "_iox.open"},
      {"posixpaths", "posixpaths"},
      {"_ctypes.CDLL", "ctypes.CDLL"},
      {"_ssl", "ssl"},
      {"_pickle.loads", "pickle.loads"},
      {"_sockets", "_sockets"},
      {"os.open", "os.open"},
      {"", ""},
  };
  for (const auto& [name, canonical] : cases) EXPECT_EQ(canonical_module_name(name), canonical) << name;
}

// Exactly one leading component equal to builtins or __builtins__, followed by a dot, is removed.
TEST(NameClassification, StripBuiltinsPrefixRemovesOnePrefix) {
  EXPECT_EQ(strip_builtins_prefix("builtins.eval"), "eval");
  EXPECT_EQ(strip_builtins_prefix("__builtins__.eval"), "eval");
  // Only the first prefix goes, so a repeated prefix leaves one behind.
  EXPECT_EQ(strip_builtins_prefix("builtins.builtins.eval"), "builtins.eval");
  // The dot belongs to the prefix, so nothing remains.
  EXPECT_EQ(strip_builtins_prefix("builtins."), "");
  // Without the dot there is no prefix to strip.
  EXPECT_EQ(strip_builtins_prefix("builtins"), "builtins");
  EXPECT_EQ(strip_builtins_prefix("mybuiltins.eval"), "mybuiltins.eval");
}

// split_pathlib_member returns everything after "pathlib.Path.", dots included. It returns an
// empty string when nothing follows the dot, and nullopt when the name lacks that exact prefix.
TEST(NameClassification, PathlibMembersAndClasses) {
  EXPECT_EQ(split_pathlib_member("pathlib.Path.unlink"), "unlink");
  EXPECT_EQ(split_pathlib_member("pathlib.Path.a.b"), "a.b");
  EXPECT_EQ(split_pathlib_member("pathlib.Path."), "");
  EXPECT_EQ(split_pathlib_member("pathlib.Path"), std::nullopt);
  EXPECT_EQ(split_pathlib_member("pathlib.Foo.unlink"), std::nullopt);
  EXPECT_EQ(split_pathlib_member("os.Path.unlink"), std::nullopt);
  // is_pathlib_class accepts only the six full class names. A member of a class, the bare module
  // and an unqualified Path are all rejected.
  for (const char* name : {"pathlib.Path", "pathlib.PurePath", "pathlib.PosixPath", "pathlib.WindowsPath",
                           "pathlib.PurePosixPath", "pathlib.PureWindowsPath"}) {
    EXPECT_TRUE(is_pathlib_class(name)) << name;
  }
  EXPECT_FALSE(is_pathlib_class("pathlib.Path.home"));
  EXPECT_FALSE(is_pathlib_class("pathlib"));
  EXPECT_FALSE(is_pathlib_class("Path"));
}

// The accepted names are modules and classes that expose guarded members, so holding the object
// amounts to holding those members. Matching is exact, so builtinsx, osx and iox fail. A member
// such as os.system or pathlib.Path.home is not a holder. sys and asyncio, which
// is_guarded_namespace accepts, are rejected here.
TEST(NameClassification, ObjectsHoldingGuardedNames) {
  for (const char* name : {"builtins",
                           "__builtins__",
                           "os",
                           "posix",
                           "os.path",
                           "posixpath",
                           "shutil",
                           "io",
                           "_io",
                           "codecs",
                           "pathlib",
                           "pathlib.Path",
                           "pathlib.PurePosixPath",
                           "subprocess",
                           "socket",
                           "importlib",
                           "importlib.machinery",
                           "ctypes",
                           "http.client",
                           "urllib",
                           "logging",
                           "tempfile",
                           "sqlite3"}) {
    EXPECT_TRUE(holds_guarded_names(name)) << name;
  }
  for (const char* name : {"", "sys", "typing", "pdb", "asyncio", "http", "json", "bpy", "bpy.context", "os.environ",
                           "os.system", "shutil.copy", "pathlib.Path.home", "builtinsx", "osx", "iox"}) {
    EXPECT_FALSE(holds_guarded_names(name)) << name;
  }
}

// find_write_call can return a spec filed under another name. shutil.copystat yields the
// shutil.copy spec, and pathlib.PosixPath.open yields pathlib.Path.open. Non-writing calls such as
// shutil.copyfileobj, os.fdopen and read_text return nullptr.
TEST(NameClassification, WriteCallsAndPathFunctions) {
  const std::pair<const char*, const char*> writes[] = {
      {"open", "open"},
      {"io.open", "io.open"},
      {"codecs.open", "codecs.open"},
      {"os.open", "os.open"},
      {"shutil.move", "shutil.move"},
      {"shutil.copy", "shutil.copy"},
      {"shutil.copytree", "shutil.copytree"},
      {"shutil.copystat", "shutil.copy"},
      {"pathlib.Path.write_bytes", "pathlib.Path.write_bytes"},
      {"pathlib.PosixPath.open", "pathlib.Path.open"},
      {"shutil.copyfileobj", nullptr},
      {"os.fdopen", nullptr},
      {"pathlib.Path.read_text", nullptr},
  };
  for (const auto& [name, spec] : writes) {
    const WriteCallSpec* found = find_write_call(name);
    // Both a missing spec and an expected nullptr become an empty string_view, so one comparison
    // covers both found and absent rows.
    EXPECT_EQ(found == nullptr ? std::string_view() : found->name, spec == nullptr ? std::string_view() : spec) << name;
  }
  // classify_path_function does not map implementation modules the way canonical_module_name does,
  // so posixpath.join gives nullopt while os.path.join gives Join. os.path.abspath likewise has no
  // path-function entry.
  const std::pair<const char*, std::optional<PathFunction>> paths[] = {
      {"pathlib.Path", PathFunction::PathClass}, {"pathlib.Path.home", PathFunction::PathHome},
      {"os.path.join", PathFunction::Join},      {"os.fspath", PathFunction::Identity},
      {"str", PathFunction::Identity},           {"os.path.expanduser", PathFunction::Expanduser},
      {"os.path.abspath", std::nullopt},         {"posixpath.join", std::nullopt},
  };
  for (const auto& [name, function] : paths) EXPECT_EQ(classify_path_function(name), function) << name;
}

}  // namespace
