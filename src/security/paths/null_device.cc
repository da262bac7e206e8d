/*
 * Decides whether a path reaches the null device by comparing its resolved form.
 */
#include "security/paths/null_device.h"

#include "security/paths/path_containment.h"

bool resolves_to_null_device(std::string_view path) {
  const auto resolved = resolve_real_path(path);
  return resolved && *resolved == NULL_DEVICE;
}
