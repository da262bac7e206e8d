#pragma once
// Runs a function on the current stack when enough of it remains, and on a
// thread with a fresh stack otherwise.
#include <cstddef>
#include <functional>
#include <optional>

// The bytes of stack left below the caller's frame; none when the thread's
// stack cannot be determined.
std::optional<std::size_t> remaining_stack();

// Runs `fn` directly when at least `red_zone` bytes of stack remain, else on
// a thread of its own with a stack of `segment_bytes`, and waits for it.
// False only when that thread could not be started (then `fn` did not run).
bool run_with_stack(std::size_t red_zone, std::size_t segment_bytes, const std::function<void()>& fn);
