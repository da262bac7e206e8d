#include "base/server_lifeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

std::expected<int, SystemError> server_lifeline() {
  static std::mutex mutex;
  static int reading_end = -1;
  const std::lock_guard lock(mutex);
  if (reading_end >= 0) return reading_end;
  // A failure (no descriptor left) is not kept: a later call tries again.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(SystemError::last());
  // The writing end is never used or closed: only its being open matters.
  reading_end = fds[0];
  return reading_end;
}
