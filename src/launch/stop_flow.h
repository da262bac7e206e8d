#pragma once
// `quillmote-launch libreoffice --stop`: ends the recorded bridge with SIGTERM,
// removes the launch record and leaves LibreOffice to the user.
#include <expected>

#include "base/line_writer.h"
#include "config/base_dirs.h"
#include "launch/launch_error.h"
#include "launch/launch_paths.h"

std::expected<void, LaunchError> stop_libreoffice(const LaunchPaths& paths, const BaseDirs& dirs, LineWriter& out);
