/*
 * The LibreOffice factory returns this module with MODULE_NOT_AVAILABLE_TEXT for an unknown target
 * name, or with a text naming the unset bridge port.
 */
#pragma once
// The module of an enabled application that cannot be served: it only
// reports why.
#include <string>

#include "modules/app_module.h"

// The message for a target name that the factory does not recognise.
inline constexpr std::string_view MODULE_NOT_AVAILABLE_TEXT = "module not available in this build";

class UnavailableModule final : public AppModule {
 public:
  explicit UnavailableModule(std::string message) : message_(std::move(message)) {}

  ModuleStatus probe() override;
  std::expected<ExecOutcome, ModuleError> run_script(std::string_view script, std::uint32_t timeout_s,
                                                     const std::string& work_dir) override;
  std::expected<StateOutcome, ModuleError> fetch_state(const std::string& capture_path,
                                                       const std::string& work_dir) override;
  void disconnect() override;

  const std::string& message() const { return message_; }

 private:
  // Fixed at construction; each failing call copies it into its error.
  const std::string message_;
};
