#pragma once
// What the caller hands to the guard besides the script. Everything is
// borrowed for the duration of the call; the analysis copies what it keeps.
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct GuardContext {
  std::string_view work_dir;                       // the target application's work directory
  std::span<const std::string> extra_write_roots;  // configured order, as written
  std::optional<std::string_view> home;            // absent when unknown or not UTF-8
};
