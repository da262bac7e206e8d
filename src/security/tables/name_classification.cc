#include "security/tables/name_classification.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "security/tables/pathlib_names.h"
#include "security/tables/write_call_table.h"

namespace {

// Exact names match only the whole text; families match every text that
// begins with them (the prefix alone included).
struct RefusedNames {
  GuardCategory category;
  std::span<const std::string_view> exact;
  std::span<const std::string_view> families;
};

constexpr std::string_view FILE_DELETION_EXACT[] = {
    "os.remove",
    "os.unlink",
    "os.rmdir",
    "os.removedirs",
    "shutil.rmtree",
    // A classmethod of tempfile that removes any directory it is given.
    "tempfile.TemporaryDirectory._rmtree",
    // The class method behind its cleanup, which removes the directory it is given.
    "tempfile.TemporaryDirectory._cleanup",
    // GObject introspection's files, as GIMP 3 and GTK hand them to scripts.
    "gi.repository.Gio.File.delete",
    "gi.repository.Gio.File.delete_async",
    "gi.repository.Gio.File.trash",
    "gi.repository.Gio.File.trash_async",
    "gi.repository.GLib.unlink",
    "gi.repository.GLib.rmdir",
    "gi.repository.GLib.remove",
    // Blender's operators that remove an add-on's, an extension's, a key
    // configuration's or a studio light's files, or the files selected in a
    // file browser.
    "bpy.ops.preferences.addon_remove",
    "bpy.ops.preferences.keyconfig_remove",
    "bpy.ops.preferences.studiolight_uninstall",
    "bpy.ops.extensions.package_uninstall",
    "bpy.ops.file.delete",
};

// asyncio starts processes through the functions named here, through its
// subprocess module and through the transport its event loop makes for them;
// pydoc's pagers run a command line and its browse opens a web browser; GLib
// and Gio start programs for GTK applications, Blender opens addresses and
// files with their default programs, and Inkscape's extension library runs
// programs.
constexpr std::string_view PROCESS_LAUNCH_EXACT[] = {
    "pty",
    "subprocess",
    "os.popen",
    "os.system",
    "os.posix_spawn",
    "os.posix_spawnp",
    "os.fork",
    "os.forkpty",
    "asyncio.create_subprocess_exec",
    "asyncio.create_subprocess_shell",
    "asyncio.subprocess",
    "asyncio.unix_events._UnixSubprocessTransport",
    "multiprocessing",
    "concurrent.futures.ProcessPoolExecutor",
    "concurrent.futures.process",
    "webbrowser",
    "pydoc.pager",
    "pydoc.pipepager",
    "pydoc.tempfilepager",
    "pydoc.browse",
    "gi.repository.Gio.Subprocess",
    "gi.repository.Gio.SubprocessLauncher",
    "gi.repository.Gio.AppInfo.create_from_commandline",
    "gi.repository.Gio.app_info_create_from_commandline",
    "bpy.ops.wm.url_open",
    "bpy.ops.wm.url_open_preset",
    "bpy.ops.wm.path_open",
    // Blender's operators that start the programs its preferences name: the
    // image editor, the animation player, the text editor.
    "bpy.ops.image.external_edit",
    "bpy.ops.render.play_rendered_anim",
    "bpy.ops.text.jump_to_file_at_point",
    "bpy.ops.file.external_operation",
    "inkex.command",
    // Importing antigravity opens a web browser; ensurepip runs pip in a
    // process, and so does venv's builder when it installs or upgrades pip
    // (switched on by its arguments or by attributes set after it is made).
    "antigravity",
    "ensurepip",
    "venv",
    // Qt's processes and its opener of URLs with the desktop's programs, in
    // each of the Python bindings an application may ship.
    "PyQt5.QtCore.QProcess",
    "PyQt6.QtCore.QProcess",
    "PySide2.QtCore.QProcess",
    "PySide6.QtCore.QProcess",
    "PyQt5.QtGui.QDesktopServices.openUrl",
    "PyQt6.QtGui.QDesktopServices.openUrl",
    "PySide2.QtGui.QDesktopServices.openUrl",
    "PySide6.QtGui.QDesktopServices.openUrl",
};
constexpr std::string_view PROCESS_LAUNCH_FAMILIES[] = {
    "pty.",
    "subprocess.",
    "asyncio.subprocess.",
    "multiprocessing.",
    "concurrent.futures.ProcessPoolExecutor.",
    "concurrent.futures.process.",
    "webbrowser.",
    "gi.repository.GLib.spawn_",
    "gi.repository.Gio.Subprocess.",
    "gi.repository.Gio.SubprocessLauncher.",
    // Every launch method of a program's description, read from its class.
    "gi.repository.Gio.AppInfo.launch",
    "gi.repository.Gio.DesktopAppInfo.launch",
    "gi.repository.Gio.app_info_launch",
    "inkex.command.",
    "antigravity.",
    "ensurepip.",
    "venv.",
    "PyQt5.QtCore.QProcess.",
    "PyQt6.QtCore.QProcess.",
    "PySide2.QtCore.QProcess.",
    "PySide6.QtCore.QProcess.",
};

// Besides the client modules, the servers of the standard library (pydoc's
// documentation server among them), asyncio's connections and servers, and
// the common third-party clients.
constexpr std::string_view NETWORK_ACCESS_EXACT[] = {
    "socket",
    "urllib",
    "ftplib",
    "http.client",
    "smtplib",
    "requests",
    "ssl",
    "http.server",
    "socketserver",
    "xmlrpc",
    "imaplib",
    "poplib",
    "nntplib",
    "telnetlib",
    "multiprocessing.connection",
    "asyncio.open_connection",
    "asyncio.start_server",
    "asyncio.open_unix_connection",
    "asyncio.start_unix_server",
    "asyncio.streams.open_connection",
    "asyncio.streams.start_server",
    "asyncio.streams.open_unix_connection",
    "asyncio.streams.start_unix_server",
    "pydoc._start_server",
    "urllib3",
    "httpx",
    "aiohttp",
    "websocket",
    "websockets",
    "paramiko",
    // logging's handlers that send records over the network (SysLogHandler
    // speaks UDP to localhost:514 by default, or to a socket it is given).
    "logging.handlers.HTTPHandler",
    "logging.handlers.SocketHandler",
    "logging.handlers.DatagramHandler",
    "logging.handlers.SysLogHandler",
    "logging.handlers.SMTPHandler",
    // Blender's extension repositories, synchronised and upgraded from the
    // network.
    "bpy.ops.extensions.repo_sync",
    "bpy.ops.extensions.repo_sync_all",
    "bpy.ops.extensions.package_upgrade_all",
    // Qt's network module, in each of the Python bindings.
    "PyQt5.QtNetwork",
    "PyQt6.QtNetwork",
    "PySide2.QtNetwork",
    "PySide6.QtNetwork",
};
constexpr std::string_view NETWORK_ACCESS_FAMILIES[] = {
    "socket.",
    "urllib.",
    "ftplib.",
    "http.client.",
    "smtplib.",
    "requests.",
    "ssl.",
    "http.server.",
    "socketserver.",
    "xmlrpc.",
    "imaplib.",
    "poplib.",
    "nntplib.",
    "telnetlib.",
    "multiprocessing.connection.",
    "urllib3.",
    "httpx.",
    "aiohttp.",
    "websocket.",
    "websockets.",
    "paramiko.",
    "PyQt5.QtNetwork.",
    "PyQt6.QtNetwork.",
    "PySide2.QtNetwork.",
    "PySide6.QtNetwork.",
};

// Gio's sockets, addresses, resolvers, proxies and encrypted connections, by
// their classes and their functions, and the HTTP library Soup.
constexpr std::string_view GIO_NETWORK_FAMILIES[] = {
    "gi.repository.Gio.Socket",
    "gi.repository.Gio.socket_",
    "gi.repository.Gio.ThreadedSocketService",
    "gi.repository.Gio.threaded_socket_service_",
    "gi.repository.Gio.Resolver",
    "gi.repository.Gio.resolver_",
    "gi.repository.Gio.Network",
    "gi.repository.Gio.network_",
    "gi.repository.Gio.Inet",
    "gi.repository.Gio.inet_",
    "gi.repository.Gio.Tcp",
    "gi.repository.Gio.tcp_",
    "gi.repository.Gio.Tls",
    "gi.repository.Gio.tls_",
    "gi.repository.Gio.Dtls",
    "gi.repository.Gio.dtls_",
    "gi.repository.Gio.Proxy",
    "gi.repository.Gio.proxy_",
    "gi.repository.Gio.SimpleProxyResolver",
    "gi.repository.Gio.simple_proxy_resolver_",
    "gi.repository.Gio.UnixSocketAddress",
    "gi.repository.Gio.unix_socket_address_",
    "gi.repository.Gio.UnixConnection",
    "gi.repository.Gio.NativeSocketAddress",
    "gi.repository.Soup",
};

// sys.modules, like __import__ and importlib, hands out modules by a name
// given as a string, and so do pydoc's and pkgutil's importers, the old imp,
// zipimport and the module's own loader and spec. The rest run code given as
// text, a file or a serialised object (the debugger's base class bdb, the
// profilers' command lines, logging.config's configurators, which import
// what their text names), evaluate annotations given as text, change where
// imports look for modules (site), or reach frames and every live object,
// from which any module's namespace is one step away. Of code and pdb only
// the functions are named: both are also common variable names (GIMP's
// procedure database is pdb).
constexpr std::string_view ANALYSIS_BYPASS_EXACT[] = {
    "eval",
    "exec",
    "compile",
    "__import__",
    "__builtins__",
    "__loader__",
    "__spec__",
    "importlib",
    "imp",
    "zipimport",
    "ctypes",
    "sys.modules",
    "breakpoint",
    "sys.breakpointhook",
    "sys.__breakpointhook__",
    // Code objects made or run as functions.
    "types.FunctionType",
    "types.LambdaType",
    "types.CodeType",
    // Frames, and the namespaces of frames and functions: every function that
    // returns frames, takes a callback that is handed them (or the running
    // code, as monitoring's and the audit hooks' are), or reads a frame's,
    // generator's or function's namespace.
    "sys._getframe",
    "sys._current_frames",
    "sys.settrace",
    "sys.setprofile",
    "sys._settraceallthreads",
    "sys._setprofileallthreads",
    "sys.monitoring",
    "sys.addaudithook",
    "threading.settrace",
    "threading.setprofile",
    "threading.settrace_all_threads",
    "threading.setprofile_all_threads",
    "inspect.currentframe",
    "inspect.stack",
    "inspect.trace",
    "inspect.getinnerframes",
    "inspect.getouterframes",
    "inspect.getargvalues",
    "inspect.getgeneratorlocals",
    "inspect.getcoroutinelocals",
    "inspect.getasyncgenlocals",
    "inspect.getclosurevars",
    "traceback.walk_stack",
    "traceback.walk_tb",
    "logging.currentframe",
    "gc.get_objects",
    "gc.get_referents",
    "gc.get_referrers",
    "code.interact",
    "code.compile_command",
    "code.InteractiveInterpreter",
    "code.InteractiveConsole",
    "codeop",
    "runpy",
    "bdb",
    "pdb.run",
    "pdb.runeval",
    "pdb.runctx",
    "pdb.runcall",
    "pdb.set_trace",
    "pdb.post_mortem",
    "pdb.pm",
    "pdb.main",
    "pdb.Pdb",
    "timeit.main",
    // doctest's runners run the examples of docstrings and text files.
    "doctest.testmod",
    "doctest.testfile",
    "doctest.run_docstring_examples",
    "doctest.DocTestRunner",
    "doctest.DebugRunner",
    "doctest.DocTestSuite",
    "doctest.DocFileSuite",
    "doctest.DocTestCase",
    "doctest.DocFileCase",
    "doctest.SkipDocTestCase",
    "doctest.debug",
    "doctest.debug_src",
    "doctest.debug_script",
    "timeit.Timer.__init__",
    "cProfile.run",
    "cProfile.runctx",
    "cProfile.main",
    "profile.run",
    "profile.runctx",
    "profile.main",
    "pydoc.locate",
    "pydoc.safeimport",
    "pydoc.resolve",
    "pydoc.importfile",
    "pydoc.cli",
    // pydoc's helper and scanners import the modules they are named or find.
    "pydoc.Helper",
    "pydoc.ModuleScanner",
    "pydoc.apropos",
    "pydoc.writedocs",
    "pydoc._adjust_cli_sys_path",
    "pkgutil.resolve_name",
    "pkgutil.get_loader",
    "pkgutil.find_loader",
    "pkgutil.get_importer",
    "pkgutil.iter_importers",
    "pkgutil.walk_packages",
    "pkgutil.get_data",
    "pkgutil.read_code",
    "pkgutil.ImpImporter",
    "pkgutil.ImpLoader",
    "site.main",
    "site.addsitedir",
    "site.addpackage",
    "site.addsitepackages",
    "site.addusersitepackages",
    "site.venv",
    "site.removeduppaths",
    "site.execsitecustomize",
    "site.execusercustomize",
    "pickle.load",
    "pickle.loads",
    "pickle.Unpickler",
    "marshal.load",
    "marshal.loads",
    "shelve",
    "logging.config",
    "typing.get_type_hints",
    "typing.ForwardRef",
    "typing._eval_type",
    "typing.evaluate_forward_ref",
    "annotationlib.ForwardRef",
    "bpy.utils.execfile",
    // Blender's operators that run a file or a text block, and those that
    // install or enable add-ons, whose code then runs unread.
    "bpy.ops.script.python_file_run",
    "bpy.ops.script.execute_preset",
    "bpy.ops.text.run_script",
    "bpy.ops.preferences.addon_install",
    "bpy.ops.preferences.addon_enable",
    "bpy.ops.preferences.app_template_install",
    "bpy.ops.extensions.package_install",
    "bpy.ops.extensions.package_install_files",
    "addon_utils.enable",
    // Blender's key configurations are Python files it runs; its script
    // directories are searched by the reloads and imports named here.
    "bpy.ops.preferences.keyconfig_activate",
    "bpy.ops.preferences.keyconfig_import",
    "bpy.utils.keyconfig_set",
    "bpy.ops.preferences.script_directory_add",
    "bpy.ops.script.reload",
    "bpy.utils.refresh_script_paths",
    "bpy.utils.load_scripts",
    "bpy.utils.load_scripts_extensions",
    "bpy.utils.modules_from_path",
    // Names put into the drivers' namespace in bulk, which a driver's
    // expression then reads unseen (a store of an item is judged by its value).
    "bpy.app.driver_namespace.update",
    "bpy.app.driver_namespace.setdefault",
    "bpy.app.driver_namespace.__setitem__",
    "bpy.app.driver_namespace.__ior__",
};
constexpr std::string_view ANALYSIS_BYPASS_FAMILIES[] = {
    "importlib.", "imp.", "zipimport.", "ctypes.", "codeop.", "runpy.", "bdb.", "shelve.", "logging.config.",
};

// Helpers of the write calls that write where no argument the write checks
// read says: shutil's unpackers behind unpack_archive, and the member writers
// behind a tar archive's extract. (A private helper that shares its write
// call's name, tempfile._mkstemp_inner, needs no row.)
constexpr std::string_view WRITE_HELPERS_EXACT[] = {
    "shutil._unpack_tarfile",   "shutil._unpack_zipfile",   "tarfile.TarFile.makefile", "tarfile.TarFile.makedir",
    "tarfile.TarFile.makelink", "tarfile.TarFile.makefifo", "tarfile.TarFile.makedev",  "tarfile.TarFile.makeunknown",
};

// Modules inside a refused family that share none of its power: a name that
// is one of them or lies below it belongs to no family (it may still be an
// exact refused name). urllib.parse only builds and splits texts;
// importlib.metadata's lookups by distribution name read an installed
// package's description and import nothing (its entry_points do).
constexpr std::string_view HARMLESS_FAMILY_MEMBERS[] = {
    "urllib.parse",
    "importlib.metadata.version",
    "importlib.metadata.metadata",
    "importlib.metadata.requires",
    "importlib.metadata.files",
    "importlib.metadata.distribution",
    "importlib.metadata.packages_distributions",
    "importlib.metadata.PackageNotFoundError",
};

constexpr std::string_view MODULES_JUDGED_BY_THEIR_READS[] = {"importlib.metadata"};

constexpr std::array<RefusedNames, 6> REFUSED = {{
    {GuardCategory::FileDeletion, FILE_DELETION_EXACT, {}},
    {GuardCategory::WriteOutsideWorkDir, WRITE_HELPERS_EXACT, {}},
    {GuardCategory::ProcessLaunch, PROCESS_LAUNCH_EXACT, PROCESS_LAUNCH_FAMILIES},
    {GuardCategory::NetworkAccess, NETWORK_ACCESS_EXACT, NETWORK_ACCESS_FAMILIES},
    {GuardCategory::NetworkAccess, {}, GIO_NETWORK_FAMILIES},
    {GuardCategory::AnalysisBypass, ANALYSIS_BYPASS_EXACT, ANALYSIS_BYPASS_FAMILIES},
}};

struct RefusedAttribute {
  std::string_view attribute;
  GuardCategory category;
};

// Attributes refused on whatever object they are read: they lead from any
// object to modules, code or frames, they load modules (a module's loader and
// spec, a loader's methods, the evaluator of a forward reference's text), or
// they are the methods of an object the script gets from a call (an asyncio
// event loop with its connections, servers, processes and name resolution, a
// program's description, a Blender text block, GIMP 2's procedure database).
constexpr RefusedAttribute REFUSED_ATTRIBUTES[] = {
    {"__subclasses__", GuardCategory::AnalysisBypass},
    {"__globals__", GuardCategory::AnalysisBypass},
    {"__code__", GuardCategory::AnalysisBypass},
    // The other holders of code objects: a forward reference's compiled text,
    // a generator's, coroutine's, frame's code, a disassembly's.
    {"__forward_code__", GuardCategory::AnalysisBypass},
    {"gi_code", GuardCategory::AnalysisBypass},
    {"cr_code", GuardCategory::AnalysisBypass},
    {"ag_code", GuardCategory::AnalysisBypass},
    {"f_code", GuardCategory::AnalysisBypass},
    {"codeobj", GuardCategory::AnalysisBypass},
    {"__closure__", GuardCategory::AnalysisBypass},
    {"__builtins__", GuardCategory::AnalysisBypass},
    {"f_globals", GuardCategory::AnalysisBypass},
    {"f_locals", GuardCategory::AnalysisBypass},
    {"f_builtins", GuardCategory::AnalysisBypass},
    {"f_back", GuardCategory::AnalysisBypass},
    {"gi_frame", GuardCategory::AnalysisBypass},
    {"cr_frame", GuardCategory::AnalysisBypass},
    {"ag_frame", GuardCategory::AnalysisBypass},
    {"tb_frame", GuardCategory::AnalysisBypass},
    {"__loader__", GuardCategory::AnalysisBypass},
    {"__spec__", GuardCategory::AnalysisBypass},
    {"load_module", GuardCategory::AnalysisBypass},
    {"exec_module", GuardCategory::AnalysisBypass},
    {"create_module", GuardCategory::AnalysisBypass},
    {"source_to_code", GuardCategory::AnalysisBypass},
    {"get_code", GuardCategory::AnalysisBypass},
    {"_evaluate", GuardCategory::AnalysisBypass},
    {"create_connection", GuardCategory::NetworkAccess},
    {"create_server", GuardCategory::NetworkAccess},
    {"create_datagram_endpoint", GuardCategory::NetworkAccess},
    {"create_unix_connection", GuardCategory::NetworkAccess},
    {"create_unix_server", GuardCategory::NetworkAccess},
    {"getaddrinfo", GuardCategory::NetworkAccess},
    {"getnameinfo", GuardCategory::NetworkAccess},
    {"_ensure_resolved", GuardCategory::NetworkAccess},
    {"subprocess_exec", GuardCategory::ProcessLaunch},
    {"subprocess_shell", GuardCategory::ProcessLaunch},
    {"_make_subprocess_transport", GuardCategory::ProcessLaunch},
    // A program's description launches it (Gio.AppInfo, Gio.DesktopAppInfo);
    // only their plain `launch` is judged by the object it is read from.
    {"launch_uris", GuardCategory::ProcessLaunch},
    {"launch_uris_async", GuardCategory::ProcessLaunch},
    {"launch_uris_as_manager", GuardCategory::ProcessLaunch},
    {"launch_uris_as_manager_with_fds", GuardCategory::ProcessLaunch},
    {"launch_action", GuardCategory::ProcessLaunch},
    {"launch_default_for_uri", GuardCategory::ProcessLaunch},
    {"launch_default_for_uri_async", GuardCategory::ProcessLaunch},
    // A Blender text block run as a module; GIMP 2's procedures that run
    // Python or Script-Fu code given as text, and Script-Fu's server.
    {"as_module", GuardCategory::AnalysisBypass},
    {"python_fu_eval", GuardCategory::AnalysisBypass},
    {"plug_in_script_fu_eval", GuardCategory::AnalysisBypass},
    {"plug_in_script_fu_server", GuardCategory::NetworkAccess},
    // GIMP 2's procedure that opens an address in the web browser.
    {"plug_in_web_browser", GuardCategory::ProcessLaunch},
};

// Families of attributes refused on whatever object they are read: a code
// object's parts (co_code, co_consts, ...), from which code is built.
constexpr RefusedAttribute REFUSED_ATTRIBUTE_FAMILIES[] = {
    {"co_", GuardCategory::AnalysisBypass},
};

struct ImplementationModule {
  std::string_view module;
  std::string_view public_module;
};

// The modules (of CPython on Linux) whose functions and classes a module of
// the tables re-exports or reimplements: a name below one of them is judged
// as the same name below the public module.
constexpr std::array<ImplementationModule, 14> IMPLEMENTATION_MODULES = {{
    {"posix", "os"},
    {"posixpath", "os.path"},
    {"_posixsubprocess", "subprocess"},
    {"_socket", "socket"},
    {"_io", "io"},
    {"_pyio", "io"},
    {"_codecs", "codecs"},
    {"_asyncio", "asyncio"},
    {"_ctypes", "ctypes"},
    {"_imp", "importlib"},
    {"_frozen_importlib", "importlib._bootstrap"},
    {"_frozen_importlib_external", "importlib._bootstrap_external"},
    {"_ssl", "ssl"},
    {"_pickle", "pickle"},
}};

struct NamedPathFunction {
  std::string_view name;
  PathFunction function;
};

// posixpath counts as os.path, so its functions are named through os.path.
// The toolkits' file objects fold to their path, file URLs to "file://" and
// the path.
constexpr std::array<NamedPathFunction, 12> PATH_FUNCTIONS = {{
    {"os.path.join", PathFunction::Join},
    {"str", PathFunction::Identity},
    {"os.fspath", PathFunction::Identity},
    {"os.path.dirname", PathFunction::Dirname},
    {"os.path.normpath", PathFunction::Normpath},
    {"os.path.expanduser", PathFunction::Expanduser},
    {"gi.repository.Gio.File.new_for_path", PathFunction::Identity},
    {"gi.repository.Gio.file_new_for_path", PathFunction::Identity},
    {"gi.repository.Gio.File.new_for_uri", PathFunction::FromFileUrl},
    {"gi.repository.Gio.file_new_for_uri", PathFunction::FromFileUrl},
    {"uno.systemPathToFileUrl", PathFunction::ToFileUrl},
    {"uno.fileUrlToSystemPath", PathFunction::FromFileUrl},
}};

// Where imports look for modules, besides every package's __path__.
constexpr std::array<std::string_view, 4> MODULE_SEARCH_PATHS = {
    "sys.path",
    "sys.path_hooks",
    "sys.meta_path",
    "sys.path_importer_cache",
};
constexpr std::string_view PACKAGE_PATH = "__path__";

// The namespaces of the builtins and of the script itself.
constexpr std::array<std::string_view, 3> SCRIPT_NAMESPACES = {"builtins", "__builtins__", "__main__"};

// The name under its public module when it lies in an implementation module.
std::optional<std::string> public_module_name(std::string_view name) {
  for (const ImplementationModule& known : IMPLEMENTATION_MODULES) {
    if (!name.starts_with(known.module)) continue;
    const std::string_view rest = name.substr(known.module.size());
    if (rest.empty() || rest.front() == '.') return std::string(known.public_module) + std::string(rest);
  }
  return std::nullopt;
}

// Whether the name's first component is that of some refused name, family,
// implementation module, write call (for its private helpers) or rule below, so that the names a script mostly
// reads, its own, need no walk through the tables. Every family holds a dot,
// so its first component is whole.
bool may_be_refused(std::string_view name) {
  static const std::unordered_set<std::string_view> FIRST_COMPONENTS = [] {
    std::unordered_set<std::string_view> first{"os", "pathlib"};
    const auto add = [&first](std::string_view entry) { first.insert(entry.substr(0, entry.find('.'))); };
    for (const RefusedNames& refused : REFUSED) {
      for (std::string_view exact : refused.exact) add(exact);
      for (std::string_view family : refused.families) add(family);
    }
    for (const ImplementationModule& known : IMPLEMENTATION_MODULES) add(known.module);
    return first;
  }();
  const std::string_view first = name.substr(0, name.find('.'));
  return FIRST_COMPONENTS.contains(first) || is_write_call_module(first);
}

// The category of an exact refused name (which wins over every family), by
// one lookup: the tables hold hundreds of names, and most names a script
// reads share their first component with some of them (bpy, os).
std::optional<GuardCategory> exact_refused_name(std::string_view name) {
  static const std::unordered_map<std::string_view, GuardCategory> EXACT = [] {
    std::unordered_map<std::string_view, GuardCategory> exact;
    for (const RefusedNames& refused : REFUSED) {
      for (std::string_view entry : refused.exact) exact.emplace(entry, refused.category);
    }
    return exact;
  }();
  const auto found = EXACT.find(name);
  if (found == EXACT.end()) return std::nullopt;
  return found->second;
}

// The public names that a private member `_x` stands beside: `x` itself, then
// each part of `x` before an underscore, longest first (`rmtree_unsafe`, then
// `rmtree`, for `_rmtree_unsafe`). Special names (`__call__`) have none.
// `judge` answers for one public name; the first category found decides.
template <typename Judge>
std::optional<GuardCategory> classify_private_sibling(std::string_view member, Judge judge) {
  const bool special = member.size() > 4 && member.starts_with("__") && member.ends_with("__");
  const std::size_t first = member.find_first_not_of('_');
  if (first == 0 || first == std::string_view::npos || special) return std::nullopt;
  for (std::string_view public_member = member.substr(first); !public_member.empty();) {
    if (const auto category = judge(public_member)) return category;
    const std::size_t cut = public_member.rfind('_');
    if (cut == std::string_view::npos) break;
    public_member = public_member.substr(0, cut);
  }
  return std::nullopt;
}

// A private member of a module or class whose public sibling is refused
// (os._execvpe beside os.exec*, shutil._rmtree_unsafe beside shutil.rmtree)
// does what that family does. One whose sibling is a write call
// (tempfile._mkstemp_inner, TarFile._extract_member) writes where the write
// checks, which read only the public call's arguments, do not look.
std::optional<GuardCategory> classify_private_member(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view parent = name.substr(0, dot + 1);
  return classify_private_sibling(name.substr(dot + 1), [parent](std::string_view public_member) {
    std::string sibling(parent);
    sibling.append(public_member);
    if (const auto category = classify_dotted_name(sibling)) return category;
    if (find_write_call(sibling) != nullptr) return std::optional(GuardCategory::WriteOutsideWorkDir);
    return std::optional<GuardCategory>();
  });
}

std::optional<GuardCategory> classify_exact_attribute(std::string_view attribute) {
  for (const RefusedAttribute& refused : REFUSED_ATTRIBUTES) {
    if (attribute == refused.attribute) return refused.category;
  }
  for (const RefusedAttribute& family : REFUSED_ATTRIBUTE_FAMILIES) {
    if (attribute.size() > family.attribute.size() && attribute.starts_with(family.attribute)) return family.category;
  }
  return std::nullopt;
}

// os.exec*, os.spawn*: a single component behind "os.".
bool is_os_process_function(std::string_view name) {
  if (!name.starts_with("os.")) return false;
  const std::string_view rest = name.substr(3);
  if (rest.find('.') != std::string_view::npos) return false;
  return rest.starts_with("exec") || rest.starts_with("spawn");
}

bool is_pathlib_deletion(std::string_view name) {
  const auto member = split_pathlib_member(name);
  return member && (*member == "unlink" || *member == "rmdir");
}

// Whether `name` continues `object` by at least one more component.
bool lies_below(std::string_view name, std::string_view object) {
  return name.size() > object.size() && name.starts_with(object) && name[object.size()] == '.';
}

// Whether the object is a refused module or lies inside a refused family.
bool is_refused_module(std::string_view object) {
  std::string member(object);
  member.append(".x");
  return classify_dotted_name(member).has_value();
}

// Whether a name of the refused table lies below the object (sys.modules
// below sys, logging.config.dictConfig below logging).
bool holds_refused_names(std::string_view object) {
  const auto below = [&](std::string_view exact) { return lies_below(exact, object); };
  return std::ranges::any_of(REFUSED,
                             [&](const RefusedNames& refused) { return std::ranges::any_of(refused.exact, below); });
}

// Redefining a write call (shutil.copy = ..., tempfile.tempdir = ...) or a
// path function changes what the write checks read.
bool holds_write_or_path_functions(std::string_view object) {
  if (holds_write_calls(object)) return true;
  for (const NamedPathFunction& function : PATH_FUNCTIONS) {
    if (lies_below(function.name, object)) return true;
  }
  // pathlib, and its classes with their write, open and path methods.
  return object == "pathlib" || is_pathlib_class(object);
}

}  // namespace

std::string canonical_module_name(std::string_view name) {
  if (auto public_name = public_module_name(name)) return std::move(*public_name);
  return std::string(name);
}

// The longest exact name or family that covers the text decides, so a more
// specific entry (multiprocessing.connection, network) wins over a wider one
// (multiprocessing., process launch).
std::optional<GuardCategory> classify_dotted_name(std::string_view name) {
  if (name.empty() || !may_be_refused(name)) return std::nullopt;
  if (const auto public_name = public_module_name(name)) return classify_dotted_name(*public_name);
  if (const auto exact = exact_refused_name(name)) return exact;
  std::optional<GuardCategory> category;
  std::size_t matched = 0;
  const bool in_families = !is_harmless_family_member(name);
  for (const RefusedNames& refused : REFUSED) {
    if (!in_families) break;
    for (std::string_view family : refused.families) {
      if (family.size() > matched && name.starts_with(family)) {
        category = refused.category;
        matched = family.size();
      }
    }
  }
  if (category) return category;
  if (is_pathlib_deletion(name)) return GuardCategory::FileDeletion;
  if (is_os_process_function(name)) return GuardCategory::ProcessLaunch;
  return classify_private_member(name);
}

std::optional<std::span<const std::string_view>> listed_star_exports(std::string_view module) {
  if (canonical_module_name(module) == "pathlib") return pathlib_class_names();
  return std::nullopt;
}

bool is_harmless_family_member(std::string_view name) {
  return std::ranges::any_of(HARMLESS_FAMILY_MEMBERS,
                             [&](std::string_view member) { return name == member || lies_below(name, member); });
}

bool is_judged_by_its_reads(std::string_view module) {
  return std::ranges::find(MODULES_JUDGED_BY_THEIR_READS, module) != std::end(MODULES_JUDGED_BY_THEIR_READS);
}

std::optional<GuardCategory> classify_attribute_name(std::string_view attribute) {
  if (const auto category = classify_exact_attribute(attribute)) return category;
  return classify_private_sibling(attribute, classify_exact_attribute);
}

bool is_write_helper_name(std::string_view method) {
  static const std::unordered_set<std::string_view> MEMBERS = [] {
    std::unordered_set<std::string_view> members;
    for (std::string_view helper : WRITE_HELPERS_EXACT) members.insert(helper.substr(helper.rfind('.') + 1));
    return members;
  }();
  const bool special = method.size() > 4 && method.starts_with("__") && method.ends_with("__");
  return (method.starts_with('_') && !special) || MEMBERS.contains(method);
}

bool is_module_search_path(std::string_view name) {
  if (name == PACKAGE_PATH || (name.ends_with(PACKAGE_PATH) && name[name.size() - PACKAGE_PATH.size() - 1] == '.')) {
    return true;
  }
  return std::find(MODULE_SEARCH_PATHS.begin(), MODULE_SEARCH_PATHS.end(), name) != MODULE_SEARCH_PATHS.end();
}

bool is_guarded_namespace(std::string_view module) {
  const std::string name = canonical_module_name(module);
  return holds_guarded_names(name) || holds_refused_names(name);
}

std::string strip_builtins_prefix(std::string text) {
  constexpr std::string_view BUILTINS = "builtins.";
  constexpr std::string_view DUNDER_BUILTINS = "__builtins__.";
  if (text.starts_with(BUILTINS)) {
    text.erase(0, BUILTINS.size());
  } else if (text.starts_with(DUNDER_BUILTINS)) {
    text.erase(0, DUNDER_BUILTINS.size());
  }
  return text;
}

std::string_view without_call_suffix(std::string_view name) {
  constexpr std::string_view CALL_SUFFIX = ".__call__";
  while (name.ends_with(CALL_SUFFIX)) name.remove_suffix(CALL_SUFFIX.size());
  return name;
}

std::optional<PathFunction> classify_path_function(std::string_view name) {
  if (is_pathlib_class(name)) return PathFunction::PathClass;
  const auto member = split_pathlib_member(name);
  if (member == "home") return PathFunction::PathHome;
  if (member == "from_uri") return PathFunction::FromFileUrl;
  for (const NamedPathFunction& function : PATH_FUNCTIONS) {
    if (name == function.name) return function.function;
  }
  return std::nullopt;
}

bool holds_guarded_names(std::string_view name) {
  const std::string object = canonical_module_name(name);
  for (std::string_view names : SCRIPT_NAMESPACES) {
    if (object == names) return true;
  }
  // A refused name elsewhere in a module (sys.modules, logging.config) stays
  // refused whatever the script sets beside it, so sys.stdout may be set.
  return is_refused_module(object) || holds_write_or_path_functions(object);
}
