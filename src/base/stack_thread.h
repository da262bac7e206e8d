#pragma once
// Runs a function on a thread of its own with a given stack size and waits for
// it. Used where a library or our own code may recurse as deep as its input
// nests, so that the depth is bounded by memory instead of crashing.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "base/system_error.h"

// `fn` must not throw; the thread's name is cut to the 15 bytes Linux keeps.
std::expected<void, SystemError> run_on_stack_thread(const std::string& name, std::size_t stack_bytes,
                                                     const std::function<void()>& fn);
