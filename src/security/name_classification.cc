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

// The modules whose functions os, subprocess and socket re-export.
constexpr std::array<ImplementationModule, 3> IMPLEMENTATION_MODULES = {{
    {"posix", "os"},
    {"_posixsubprocess", "subprocess"},
    {"_socket", "socket"},
}};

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
