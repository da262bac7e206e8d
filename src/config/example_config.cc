/*
 * Produces the example config.toml from the same defaults the loader uses, so the commented [hub]
 * values are HubLimits' own defaults. Also builds the error for a failed write of that file.
 */
#include "config/example_config.h"

#include <fmt/format.h>

#include "base/paths.h"
#include "config/config.h"
#include "config/config_file.h"
#include "config/default_apps.h"

std::string example_config() {
  const HubLimits defaults;
  std::string text = fmt::format(
      "# Quillmote-MCP configuration. Absent keys keep the strict defaults.\n"
      "\n"
      "[hub]\n"
      "# max_script_bytes = {}\n"
      "# max_output_bytes = {}\n"
      "# max_line_bytes = {}\n"
      "# default_timeout_s = {}\n"
      "# max_timeout_s = {}\n"
      "\n"
      "[security]\n"
      "# Lifts the script guard. The audit journal then records: guard: bypassed.\n"
      "# allow_dangerous_scripts = false\n"
      "# Write the script text into the audit journal.\n"
      "# audit_script_text = false\n"
      "# Absolute directories scripts may write to, besides their own work directory.\n"
      "# extra_write_roots = []\n"
      "\n",
      defaults.max_script_bytes, defaults.max_output_bytes, defaults.max_line_bytes, defaults.default_timeout_s,
      defaults.max_timeout_s);
  // Writes one disabled block per default row. A port line appears only when the row has that
  // port, so the inkscape block holds just enabled and mode = "cli".
  for (const auto& app : DEFAULT_APPS) {
    text += fmt::format("[apps.{}]\nenabled = false\nmode = \"{}\"\n", app.name, app_mode_text(app.mode));
    if (app.port) text += fmt::format("port = {}\n", *app.port);
    if (app.uno_port) text += fmt::format("uno_port = {}\n", *app.uno_port);
    if (app.bridge_port) text += fmt::format("bridge_port = {}\n", *app.bridge_port);
    // The last block's separating line is the text's final, empty line.
    if (&app != &DEFAULT_APPS.back()) text += "\n";
  }
  return text;
}

// Names the operation write and the joined path config_dir/config.toml.
HubError config_write_error(const std::string& config_dir, SystemError error) {
  return HubError::Io{"write", error, join_path(config_dir, CONFIG_FILE_NAME)};
}
