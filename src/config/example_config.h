#pragma once
// The example config.toml that `init` writes once: every setting with its
// default, every application disabled.
#include <string>

#include "config/hub_error.h"

std::string example_config();

HubError config_write_error(const std::string& config_dir, SystemError error);
