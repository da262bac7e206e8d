#pragma once
// `quillmote-launch libreoffice --bridge-file <path>`: refuses unsafe or
// conflicting starts, starts LibreOffice and its bridge, records both and
// reports where they listen.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/line_writer.h"
#include "config/base_dirs.h"
#include "config/config.h"
#include "launch/env_snapshot.h"
#include "launch/launch_error.h"
#include "launch/launch_paths.h"

// The enabled applications in UNO mode whose name begins with "libreoffice-",
// in configuration order.
std::vector<const AppConfig*> libreoffice_targets(const Config& config);

// The port all targets share for one key ("uno_port" or "bridge_port"), or
// LaunchError::TargetsDisagree listing every target's value.
std::expected<std::uint16_t, LaunchError> common_target_port(const std::vector<const AppConfig*>& targets,
                                                             const std::string& field,
                                                             std::optional<std::uint16_t> AppConfig::*port);

std::expected<void, LaunchError> start_libreoffice(const LaunchPaths& paths, const BaseDirs& dirs,
                                                   const std::string& bridge_file, const EnvSnapshot& env,
                                                   LineWriter& out);
