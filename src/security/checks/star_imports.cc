#include "security/checks/star_imports.h"

#include <string>

#include "security/resolution/name_resolution.h"
#include "security/tables/name_classification.h"
#include "security/tables/write_call_table.h"

// The makers of judged objects (zipfile.ZipFile, a Gio.File's functions) are
// write calls or lie below a guarded namespace, so they need no test of their
// own.
bool binds_judged_names(std::string_view module) {
  const std::string name = canonical_module_name(module);
  return is_guarded_namespace(name) || holds_write_calls(name) || holds_reader_factories(name);
}
