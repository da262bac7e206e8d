#pragma once
// How the Inkscape module sets up its children: the few variables they take
// from the server's environment, the variables added for them, and the limit
// arguments of the Python programs.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// The only variables of the server's environment that reach a child.
inline constexpr std::array<std::string_view, 4> PASSTHROUGH_VARS{"PATH", "HOME", "LANG", "LC_ALL"};

inline constexpr std::string_view OPEN_FILE_LIMIT = "256";

// The pairs of PASSTHROUGH_VARS that are set now, in that order; values are
// taken as bytes.
EnvPairs capture_passthrough_env();

bool is_passthrough_var(const std::pair<std::string, std::string>& pair);

// The working document and its directory, for children that work on it.
struct DocumentVars {
  std::string document;
  std::string work_dir;
};

// The complete environment of a child: the passthrough pairs in their
// captured order, PYTHONPATH, single-threaded numeric libraries, then the
// document variables when given.
EnvPairs child_environment(const EnvPairs& pairs, std::string_view extensions_dir,
                           const std::optional<DocumentVars>& document);

// CPU seconds (at least 1), address-space bytes and open files, as decimal
// texts.
std::array<std::string, 3> limit_arguments(std::uint32_t timeout_s, std::uint64_t address_space_bytes);
