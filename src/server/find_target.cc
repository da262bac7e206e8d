/*
 * Lists the registry's application names and checks a requested target against them. A miss
 * returns UnknownTarget carrying a sorted copy of the names.
 */
#include "server/find_target.h"

#include <algorithm>

std::vector<std::string> active_names(const AppRegistry& registry) {
  std::vector<std::string> names;
  names.reserve(registry.size());
  for (const RegistryEntry& entry : registry) names.push_back(entry.name);
  return names;
}

std::expected<void, ServerError> find_target(const std::vector<std::string>& active, std::string_view target_app) {
  if (std::find(active.begin(), active.end(), target_app) != active.end()) return {};
  std::vector<std::string> sorted = active;
  std::sort(sorted.begin(), sorted.end());
  return std::unexpected(ServerError::UnknownTarget{std::move(sorted)});
}
