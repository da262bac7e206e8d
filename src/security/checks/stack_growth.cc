/*
 * Finds how much of the calling thread's stack is left from the thread's stack bounds and the
 * current frame address, and uses that to choose between calling a function in place and handing
 * it to a fresh thread with a stack of the given size.
 */
#include "security/checks/stack_growth.h"

#include <pthread.h>

#include <cstdint>

#include "base/stack_thread.h"

std::optional<std::size_t> remaining_stack() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return std::nullopt;
  void* low = nullptr;
  std::size_t size = 0;
  const int error = pthread_attr_getstack(&attributes, &low, &size);
  pthread_attr_destroy(&attributes);
  if (error != 0) return std::nullopt;
  // The frame address, not a local's: sanitizers may keep locals elsewhere.
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const auto bottom = reinterpret_cast<std::uintptr_t>(low);
  // The distance from the frame down to the stack's low end is the space left; a frame outside the
  // reported range gives none.
  if (here < bottom || here - bottom > size) return std::nullopt;
  return here - bottom;
}

bool run_with_stack(std::size_t red_zone, std::size_t segment_bytes, const std::function<void()>& fn) {
  const auto remaining = remaining_stack();
  if (remaining && *remaining >= red_zone) {
    fn();
    return true;
  }
  return run_on_stack_thread("script-guard", segment_bytes, fn).has_value();
}
