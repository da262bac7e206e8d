#include "launch/env_snapshot.h"

#include <string_view>

EnvSnapshot take_env_snapshot(char** environment) {
  EnvSnapshot snapshot;
  if (environment == nullptr) return snapshot;
  for (char** entry = environment; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // A name is never empty, so an "=" in the first byte belongs to the name.
    const std::size_t equals = text.find('=', 1);
    if (equals == std::string_view::npos) continue;
    snapshot.emplace_back(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return snapshot;
}
