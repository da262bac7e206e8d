#pragma once
// Fakes for the launcher's tests: a writer that keeps its lines, a fake
// process file system and fake programs that record how they were started.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/line_writer.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

// Keeps every line; fails every write from line number `fail_from` on.
class RecordingWriter final : public LineWriter {
 public:
  explicit RecordingWriter(std::optional<std::size_t> fail_from = std::nullopt) : fail_from_(fail_from) {}
  std::expected<void, SystemError> write_line(std::string_view line) override {
    if (fail_from_ && lines.size() >= *fail_from_) return std::unexpected(SystemError{EBADF});
    lines.emplace_back(line);
    return {};
  }
  std::vector<std::string> lines;

 private:
  std::optional<std::size_t> fail_from_;
};

// A directory laid out like /proc: one sub-directory per process with its
// "cmdline" and "comm" files.
class FakeProc {
 public:
  const std::string& root() const { return dir_.path(); }

  void add(std::uint32_t pid, const std::string& cmdline, const std::string& comm = "python3\n",
           std::optional<uid_t> owner = std::nullopt) const {
    const std::string process = dir_ / std::to_string(pid);
    std::filesystem::create_directories(process);
    dir_.write(std::to_string(pid) + "/cmdline", cmdline, 0444);
    dir_.write(std::to_string(pid) + "/comm", comm, 0444);
    if (owner) (void)::chown(process.c_str(), *owner, *owner);
  }

  std::string path(const std::string& name) const { return dir_ / name; }

 private:
  TempDir dir_;
};

inline bool running_as_root() { return ::geteuid() == 0; }

// A user id that is not ours, for files of "another user" (needs root).
inline constexpr uid_t OTHER_UID = 65534;

// Waits for a file that a started child writes.
inline bool wait_for_file(const std::string& path) {
  return eventually([&] {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && status.st_size > 0;
  });
}

// Ends a child's process group and reaps the child.
inline void end_child(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  (void)::waitpid(pid, nullptr, 0);
}

// A fake program: a shell script that writes its arguments (one per line),
// its environment (sorted, one per line) and its working directory into
// "<out>.args", "<out>.env" and "<out>.cwd", then writes "<out>.done" and
// sleeps so that the test can look at the running process.
inline std::string write_fake_program(const TempDir& dir, const std::string& name, const std::string& out) {
  const std::string script =
      "#!/bin/sh\n"
      "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
      out +
      ".args'\n"
      "/usr/bin/env | /usr/bin/sort > '" +
      out +
      ".env'\n"
      "pwd > '" +
      out +
      ".cwd'\n"
      "echo printed\n"
      "echo printed >&2\n"
      "echo done > '" +
      out +
      ".done'\n"
      "exec /bin/sleep 30\n";
  return dir.write(name, script, 0755);
}
