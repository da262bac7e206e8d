/*
 * Creates, in order, the shared work directory and then the application's directory inside it,
 * each through ensure_private_dir with the effective user id. Returns the application's path, or
 * the text of the first failure.
 */
#include "server/work_dir.h"

#include "base/effective_uid.h"
#include "base/paths.h"
#include "config/private_files.h"

std::expected<std::string, std::string> prepare_work_dir(const std::string& runtime_dir, std::string_view app) {
  const std::string work = join_path(runtime_dir, WORK_DIR_NAME);
  const std::string app_dir = join_path(work, app);
  for (const std::string* dir : {&work, &app_dir}) {
    auto ready = ensure_private_dir(*dir, effective_uid());
    if (!ready) return std::unexpected("cannot prepare the work directory: " + ready.error().text());
  }
  return app_dir;
}
