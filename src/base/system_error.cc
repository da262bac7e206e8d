#include "base/system_error.h"

#include <cstring>

std::string system_error_text(SystemError error) {
  if (error.code == SystemError::WRITE_ZERO) return "failed to write whole buffer";
  char buffer[256];
  // The GNU strerror_r returns the message, which need not be in the buffer.
  const char* description = strerror_r(error.code, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(error.code) + ")";
}
