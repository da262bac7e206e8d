#include "security/paths/user_home.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// Entries longer than this are not believed to exist; the buffer grows up to it.
constexpr std::size_t MAX_ENTRY_BUFFER = 1 << 20;

}  // namespace

std::optional<std::string> user_home_directory(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string user(name);
  std::vector<char> buffer(1024);
  while (true) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < MAX_ENTRY_BUFFER) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr || entry.pw_dir == nullptr) return std::nullopt;
    return std::string(entry.pw_dir);
  }
}
