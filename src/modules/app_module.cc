/*
 * Turns a ModuleError into its reason text and its status word, each by visiting the variant with
 * one overload per case, so a case added to ModuleErrorCases fails to compile until both visitors
 * handle it.
 */
#include "modules/app_module.h"

namespace {

struct ModuleErrorText {
  std::string operator()(const ModuleError::Busy&) const { return std::string(MODULE_BUSY_TEXT); }
  std::string operator()(const ModuleError::Timeout&) const { return std::string(MODULE_TIMEOUT_TEXT); }
  std::string operator()(const ModuleError::Unavailable& e) const { return e.message; }
};

struct ModuleErrorStatus {
  std::string_view operator()(const ModuleError::Busy&) const { return "busy"; }
  std::string_view operator()(const ModuleError::Timeout&) const { return "timeout"; }
  std::string_view operator()(const ModuleError::Unavailable&) const { return "unavailable"; }
};

}  // namespace

std::string ModuleError::text() const { return std::visit(ModuleErrorText{}, value); }

std::string_view ModuleError::status_word() const { return std::visit(ModuleErrorStatus{}, value); }
