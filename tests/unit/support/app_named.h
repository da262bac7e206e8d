#pragma once
// An application of a configuration found by its name, so that tests do not
// depend on where it stands among the others. A missing name throws, which
// fails the test that asked.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

#include "config/config.h"

// `config` is a Config, const or not.
template <class AnyConfig>
auto& app_named(AnyConfig& config, std::string_view name) {
  const auto found = std::ranges::find(config.apps, name, &AppConfig::name);
  if (found == config.apps.end()) throw std::out_of_range("no application " + std::string(name));
  return *found;
}
