#pragma once
// A LibreOffice target: a bridge module for one document family. All targets
// on one bridge port share one slot, one connection and one hello.
#include <memory>
#include <string>
#include <string_view>

#include "modules/bridge_module.h"

class LibreOfficeModule final : public BridgeModule {
 public:
  LibreOfficeModule(BridgeSettings settings, std::string family)
      : BridgeModule(std::move(settings)), family_(std::move(family)) {}

  // Adds a warning when LibreOffice has no current document of the family.
  std::expected<StateOutcome, ModuleError> fetch_state(const std::string& capture_path,
                                                       const std::string& work_dir) override;

  const std::string& family() const { return family_; }

 private:
  const std::string family_;
};

// The factory of libreoffice-writer, libreoffice-calc and libreoffice-impress.
std::shared_ptr<AppModule> make_libreoffice_module(std::string_view name, const AppConfig& app,
                                                   const std::string& token, const HubLimits& limits,
                                                   SlotsByPort& slots_by_port);
