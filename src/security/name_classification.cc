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

// _posixsubprocess and _socket are the implementation modules of subprocess
// and socket; asyncio starts processes through the functions named here and
// through its subprocess module.
constexpr std::array<RefusedNames, 4> REFUSED = {{
    {GuardCategory::FileDeletion, {"os.remove", "os.unlink", "os.rmdir", "os.removedirs", "shutil.rmtree"}, {}},
    {GuardCategory::ProcessLaunch,
     {"pty", "subprocess", "os.popen", "os.system", "os.posix_spawn", "os.posix_spawnp", "_posixsubprocess",
      "asyncio.create_subprocess_exec", "asyncio.create_subprocess_shell", "asyncio.subprocess"},
     {"pty.", "subprocess.", "_posixsubprocess.", "asyncio.subprocess."}},
    {GuardCategory::NetworkAccess,
     {"socket", "urllib", "ftplib", "http.client", "smtplib", "requests", "_socket"},
     {"socket.", "urllib.", "ftplib.", "http.client.", "smtplib.", "requests.", "_socket."}},
    {GuardCategory::AnalysisBypass,
     {"eval", "exec", "compile", "__import__", "__builtins__", "importlib", "ctypes"},
     {"importlib.", "ctypes."}},
}};

// posix is the module whose functions os re-exports.
constexpr std::string_view POSIX_PREFIX = "posix.";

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

std::optional<GuardCategory> classify_dotted_name(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.starts_with(POSIX_PREFIX)) {
    return classify_dotted_name("os." + std::string(name.substr(POSIX_PREFIX.size())));
  }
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
