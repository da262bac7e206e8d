#pragma once
// Ignores signals for one test, as a parent started from a shell with
// `trap '' TERM INT HUP` does, and restores their actions after.
#include <signal.h>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

class IgnoredSignals {
 public:
  explicit IgnoredSignals(std::initializer_list<int> signals) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int signal : signals) {
      struct sigaction previous {};
      if (::sigaction(signal, &ignore, &previous) == 0) saved_.emplace_back(signal, previous);
    }
  }
  ~IgnoredSignals() {
    for (const auto& [signal, previous] : saved_) ::sigaction(signal, &previous, nullptr);
  }
  IgnoredSignals(const IgnoredSignals&) = delete;
  IgnoredSignals& operator=(const IgnoredSignals&) = delete;

 private:
  std::vector<std::pair<int, struct sigaction>> saved_;
};

// glibc's posix_spawn leaves its own two internal signals (32 and 33) ignored
// in every child; no caller can change that, and no program sends them.
inline constexpr std::uint64_t GLIBC_INTERNAL_SIGNALS = (std::uint64_t{1} << 31) | (std::uint64_t{1} << 32);

// A signal mask of a /proc status text ("SigIgn", "SigBlk"), one bit per
// signal from bit 0 for signal 1, without glibc's internal signals; all ones
// when the text has none.
inline std::uint64_t signal_mask_in(const std::string& status_text, const std::string& key) {
  const auto at = status_text.find(key + ":\t");
  if (at == std::string::npos) return ~std::uint64_t{0};
  return std::stoull(status_text.substr(at + key.size() + 2, 16), nullptr, 16) & ~GLIBC_INTERNAL_SIGNALS;
}

inline std::uint64_t proc_signal_mask(const std::string& pid, const std::string& key) {
  std::ifstream status("/proc/" + pid + "/status");
  return signal_mask_in(std::string(std::istreambuf_iterator<char>(status), {}), key);
}
