#pragma once
// Whether a target_app text names an active application.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "modules/app_registry.h"
#include "server/server_error.h"

// The names of the registry's entries, in registry order.
std::vector<std::string> active_names(const AppRegistry& registry);

// Exact byte comparison, no case folding or trimming. A miss is UnknownTarget
// with the active names in ascending byte order.
std::expected<void, ServerError> find_target(const std::vector<std::string>& active, std::string_view target_app);
