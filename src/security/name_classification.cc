#include "security/name_classification.h"

#include <array>
#include <string>

namespace {

constexpr std::array<std::string_view, 6> PATHLIB_CLASSES = {
    "Path", "PurePath", "PosixPath", "WindowsPath", "PurePosixPath", "PureWindowsPath",
};

constexpr std::string_view PATHLIB_PREFIX = "pathlib.";

struct RefusedNames {
  GuardCategory category;
  std::array<std::string_view, 10> exact;    // empty entries are unused
  std::array<std::string_view, 8> families;  // prefixes, the dot included
};

// asyncio starts processes through the functions named here and through its
// subprocess module. sys.modules, like __import__ and importlib, hands out
// modules by a name given as a string.
constexpr std::array<RefusedNames, 4> REFUSED = {{
    {GuardCategory::FileDeletion, {"os.remove", "os.unlink", "os.rmdir", "os.removedirs", "shutil.rmtree"}, {}},
    {GuardCategory::ProcessLaunch,
     {"pty", "subprocess", "os.popen", "os.system", "os.posix_spawn", "os.posix_spawnp",
      "asyncio.create_subprocess_exec", "asyncio.create_subprocess_shell", "asyncio.subprocess"},
     {"pty.", "subprocess.", "asyncio.subprocess."}},
    {GuardCategory::NetworkAccess,
     {"socket", "urllib", "ftplib", "http.client", "smtplib", "requests"},
     {"socket.", "urllib.", "ftplib.", "http.client.", "smtplib.", "requests."}},
    {GuardCategory::AnalysisBypass,
     {"eval", "exec", "compile", "__import__", "__builtins__", "importlib", "ctypes", "sys.modules"},
     {"importlib.", "ctypes."}},
}};

struct ImplementationModule {
  std::string_view module;
  std::string_view public_module;
};

// The modules (of CPython on Linux) whose functions and classes a module of
// the tables re-exports or reimplements: a name below one of them is judged
// as the same name below the public module.
constexpr std::array<ImplementationModule, 12> IMPLEMENTATION_MODULES = {{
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
}};

// Refused names that are values, not functions or modules: reading them is
// refused, but they make their module no holder of guarded names (a script
// may set sys.stdout or sys.argv).
constexpr std::array<std::string_view, 1> REFUSED_VALUES = {"sys.modules"};

struct NamedWriteCall {
  std::string_view name;
  WriteCall call;
};

// The write calls named exactly; the shutil.copy functions and the pathlib
// methods are matched by their form below.
constexpr std::array<NamedWriteCall, 5> WRITE_CALLS = {{
    {"open", WriteCall::Open},
    {"io.open", WriteCall::Open},
    {"codecs.open", WriteCall::CodecsOpen},
    {"os.open", WriteCall::OsOpen},
    {"shutil.move", WriteCall::ShutilMove},
}};

// Every function of shutil whose name begins so copies, except copyfileobj,
// which takes open files.
constexpr std::string_view SHUTIL_COPY_PREFIX = "shutil.copy";
constexpr std::string_view SHUTIL_COPYFILEOBJ = "shutil.copyfileobj";

struct NamedPathFunction {
  std::string_view name;
  PathFunction function;
};

// posixpath counts as os.path, so its functions are named through os.path.
constexpr std::array<NamedPathFunction, 6> PATH_FUNCTIONS = {{
    {"os.path.join", PathFunction::Join},
    {"str", PathFunction::Identity},
    {"os.fspath", PathFunction::Identity},
    {"os.path.dirname", PathFunction::Dirname},
    {"os.path.normpath", PathFunction::Normpath},
    {"os.path.expanduser", PathFunction::Expanduser},
}};

constexpr std::array<std::string_view, 2> BUILTINS_MODULES = {"builtins", "__builtins__"};

// The name under its public module when it lies in an implementation module.
std::optional<std::string> public_module_name(std::string_view name) {
  for (const ImplementationModule& known : IMPLEMENTATION_MODULES) {
    if (!name.starts_with(known.module)) continue;
    const std::string_view rest = name.substr(known.module.size());
    if (rest.empty() || rest.front() == '.') return std::string(known.public_module) + std::string(rest);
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

bool is_pathlib_class_name(std::string_view name) {
  for (std::string_view known : PATHLIB_CLASSES) {
    if (name == known) return true;
  }
  return false;
}

// Whether `name` continues `object` by at least one more component.
bool lies_below(std::string_view name, std::string_view object) {
  return name.size() > object.size() && name.starts_with(object) && name[object.size()] == '.';
}

bool is_refused_value(std::string_view name) {
  for (std::string_view value : REFUSED_VALUES) {
    if (name == value) return true;
  }
  return false;
}

// Whether a name of the refused table lies below the object, or the object
// is a refused module or lies inside a refused family.
bool holds_refused_names(std::string_view object) {
  std::string member(object);
  member.append(".x");
  if (classify_dotted_name(member)) return true;
  for (const RefusedNames& refused : REFUSED) {
    for (std::string_view exact : refused.exact) {
      if (!exact.empty() && !is_refused_value(exact) && lies_below(exact, object)) return true;
    }
  }
  return false;
}

bool holds_write_or_path_functions(std::string_view object) {
  for (const NamedWriteCall& call : WRITE_CALLS) {
    if (lies_below(call.name, object)) return true;
  }
  for (const NamedPathFunction& function : PATH_FUNCTIONS) {
    if (lies_below(function.name, object)) return true;
  }
  if (lies_below(SHUTIL_COPY_PREFIX, object)) return true;
  // pathlib, and its classes with their write, open and path methods.
  return object == "pathlib" || is_pathlib_class(object);
}

}  // namespace

std::string canonical_module_name(std::string_view name) {
  if (auto public_name = public_module_name(name)) return std::move(*public_name);
  return std::string(name);
}

std::optional<GuardCategory> classify_dotted_name(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (const auto public_name = public_module_name(name)) return classify_dotted_name(*public_name);
  for (const RefusedNames& refused : REFUSED) {
    for (std::string_view exact : refused.exact) {
      if (!exact.empty() && name == exact) return refused.category;
    }
    for (std::string_view family : refused.families) {
      if (!family.empty() && name.starts_with(family)) return refused.category;
    }
  }
  if (is_pathlib_deletion(name)) return GuardCategory::FileDeletion;
  if (is_os_process_function(name)) return GuardCategory::ProcessLaunch;
  return std::nullopt;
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

std::optional<std::string_view> split_pathlib_member(std::string_view name) {
  if (!name.starts_with(PATHLIB_PREFIX)) return std::nullopt;
  const std::string_view rest = name.substr(PATHLIB_PREFIX.size());
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  if (!is_pathlib_class_name(rest.substr(0, dot))) return std::nullopt;
  return rest.substr(dot + 1);
}

bool is_pathlib_class(std::string_view name) {
  return name.starts_with(PATHLIB_PREFIX) && is_pathlib_class_name(name.substr(PATHLIB_PREFIX.size()));
}

std::optional<WriteCall> classify_write_call(std::string_view name) {
  for (const NamedWriteCall& call : WRITE_CALLS) {
    if (name == call.name) return call.call;
  }
  if (name.starts_with(SHUTIL_COPY_PREFIX) && name != SHUTIL_COPYFILEOBJ) return WriteCall::ShutilCopy;
  const auto member = split_pathlib_member(name);
  if (member == "write_text" || member == "write_bytes") return WriteCall::PathlibWrite;
  if (member == "open") return WriteCall::PathlibOpen;
  return std::nullopt;
}

std::optional<PathFunction> classify_path_function(std::string_view name) {
  if (is_pathlib_class(name)) return PathFunction::PathClass;
  if (split_pathlib_member(name) == "home") return PathFunction::PathHome;
  for (const NamedPathFunction& function : PATH_FUNCTIONS) {
    if (name == function.name) return function.function;
  }
  return std::nullopt;
}

bool holds_guarded_names(std::string_view name) {
  const std::string object = canonical_module_name(name);
  for (std::string_view builtins : BUILTINS_MODULES) {
    if (object == builtins) return true;
  }
  return holds_refused_names(object) || holds_write_or_path_functions(object);
}
