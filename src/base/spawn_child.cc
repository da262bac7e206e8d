#include "base/spawn_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// A posix_spawn object, set up by `Init` and released by `Destroy`.
template <typename T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() { Init(&object_); }
  ~SpawnObject() { Destroy(&object_); }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  T* get() { return &object_; }

 private:
  T object_;
};

using SpawnFileActions =
    SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init, ::posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The argument and environment arrays of the child, with their storage.
struct ChildArrays {
  std::vector<std::string> strings;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// A NUL byte would silently cut an argument or a variable, so it is refused.
std::expected<ChildArrays, SystemError> child_arrays(const CommandSpec& spec) {
  ChildArrays arrays;
  arrays.strings.reserve(1 + spec.args.size() + spec.env.size());
  arrays.strings.push_back(spec.program);
  for (const auto& arg : spec.args) arrays.strings.push_back(arg);
  for (const auto& [name, value] : spec.env) arrays.strings.push_back(name + "=" + value);
  for (const auto& text : arrays.strings) {
    if (has_nul(text)) return std::unexpected(SystemError{EINVAL});
  }
  if (has_nul(spec.cwd)) return std::unexpected(SystemError{EINVAL});
  const std::size_t arg_count = 1 + spec.args.size();
  for (std::size_t i = 0; i < arrays.strings.size(); ++i) {
    (i < arg_count ? arrays.argv : arrays.envp).push_back(arrays.strings[i].data());
  }
  arrays.argv.push_back(nullptr);
  arrays.envp.push_back(nullptr);
  return arrays;
}

int redirect_output(SpawnFileActions& actions, int target, int fd) {
  if (fd < 0) return ::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", O_WRONLY, 0);
  return ::posix_spawn_file_actions_adddup2(actions.get(), fd, target);
}

// Each posix_spawn helper returns an error number, 0 on success.
int prepare_file_actions(SpawnFileActions& actions, const CommandSpec& spec, ChildOutputs outputs) {
  if (int e = ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0)) return e;
  if (int e = redirect_output(actions, 1, outputs.stdout_fd)) return e;
  if (int e = redirect_output(actions, 2, outputs.stderr_fd)) return e;
  // Last, since one of the output pipes may be descriptor 3 here.
  int first_closed = CHILD_LIFELINE_FD;
  if (outputs.lifeline_fd >= 0) {
    if (int e = ::posix_spawn_file_actions_adddup2(actions.get(), outputs.lifeline_fd, CHILD_LIFELINE_FD)) return e;
    first_closed = CHILD_LIFELINE_FD + 1;
  }
  // Descriptors the parent inherited without close-on-exec stay with it.
  if (int e = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), first_closed)) return e;
  return ::posix_spawn_file_actions_addchdir_np(actions.get(), spec.cwd.c_str());
}

// The given process group, 0 being a new one whose id is the child's own; no
// blocked signals, and every signal at its default action: an ignore that the
// parent inherited (SIGPIPE of both programs, or SIGHUP from a launcher that
// ignores it) would otherwise pass on, and a child ignoring SIGTERM could not
// be stopped.
int prepare_attributes(SpawnAttributes& attributes, pid_t group) {
  sigset_t empty;
  sigset_t defaults;
  sigemptyset(&empty);
  sigfillset(&defaults);
  const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (int e = ::posix_spawnattr_setflags(attributes.get(), flags)) return e;
  if (int e = ::posix_spawnattr_setpgroup(attributes.get(), group)) return e;
  if (int e = ::posix_spawnattr_setsigmask(attributes.get(), &empty)) return e;
  return ::posix_spawnattr_setsigdefault(attributes.get(), &defaults);
}

}  // namespace

std::expected<pid_t, SystemError> spawn_child(const CommandSpec& spec, ChildOutputs outputs, pid_t group) {
  auto arrays = child_arrays(spec);
  if (!arrays) return std::unexpected(arrays.error());
  SpawnFileActions actions;
  if (int e = prepare_file_actions(actions, spec, outputs)) return std::unexpected(SystemError{e});
  SpawnAttributes attributes;
  if (int e = prepare_attributes(attributes, group)) return std::unexpected(SystemError{e});
  pid_t pid = 0;
  if (int e = ::posix_spawn(&pid, spec.program.c_str(), actions.get(), attributes.get(), arrays->argv.data(),
                            arrays->envp.data())) {
    return std::unexpected(SystemError{e});
  }
  return pid;
}
