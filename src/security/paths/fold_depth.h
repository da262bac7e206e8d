#pragma once
// The depth at which the folding of paths, and the recognition of path
// objects, gives up (they work at depths 0 to 12).
#include <cstdint>

inline constexpr std::uint64_t MAX_FOLD_DEPTH = 13;
