#pragma once
// The private work directory of each application: <runtime_dir>/work/<app>.
#include <expected>
#include <string>
#include <string_view>

inline constexpr std::string_view WORK_DIR_NAME = "work";

// Makes <runtime_dir>/work and then <runtime_dir>/work/<app> private
// directories (created with mode 0700 when missing, never repaired). The
// error reads "cannot prepare the work directory: {error}".
std::expected<std::string, std::string> prepare_work_dir(const std::string& runtime_dir, std::string_view app);
