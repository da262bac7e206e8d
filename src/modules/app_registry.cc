/*
 * Builds the registry from the configuration. For each enabled application a preset module of that
 * name is taken first; otherwise the factory row of that name builds one. A missing row, a mode
 * mismatch or a null result becomes an UnavailableModule with its reason. One SlotsByPort list
 * lives for the whole build and is passed to every factory call, and lookups afterwards scan
 * entries in configuration order.
 */
#include "modules/app_registry.h"

#include <fmt/format.h>

#include <algorithm>

#include "modules/unavailable_module.h"

namespace {

// Takes the first preset of that name out of the list (the last element fills
// its place).
std::shared_ptr<AppModule> take_preset(PresetModules& presets, std::string_view name) {
  // Removal swaps in the last element, which changes the order of the remaining presets; e.g.
  // taking "b" from [a,b,c,d] leaves [a,d,c].
  const auto found =
      std::find_if(presets.begin(), presets.end(), [&](const auto& preset) { return preset.first == name; });
  if (found == presets.end()) return nullptr;
  std::shared_ptr<AppModule> module = std::move(found->second);
  // Skips the self-move when the match is already the last element.
  if (found != presets.end() - 1) *found = std::move(presets.back());
  presets.pop_back();
  return module;
}

std::shared_ptr<AppModule> build_module(const AppConfig& app, const std::string& token, const HubLimits& limits,
                                        std::span<const AppFactory> factories, SlotsByPort& slots_by_port) {
  const auto row =
      std::find_if(factories.begin(), factories.end(), [&](const AppFactory& f) { return f.name == app.name; });
  if (row == factories.end()) return std::make_shared<UnavailableModule>(std::string(MODULE_NOT_AVAILABLE_TEXT));
  // The mode is checked before the factory runs, so a factory is never called for a mode it does
  // not support.
  if (row->mode != app.mode) {
    return std::make_shared<UnavailableModule>(mode_mismatch_text(app.mode, app.name, row->mode));
  }
  std::shared_ptr<AppModule> module = row->factory(row->name, app, token, limits, slots_by_port);
  // A factory never fails; a null handle would only crash a later call.
  if (!module) return std::make_shared<UnavailableModule>(std::string(MODULE_NOT_AVAILABLE_TEXT));
  return module;
}

}  // namespace

std::string mode_mismatch_text(AppMode configured, std::string_view name, AppMode supported) {
  return fmt::format("mode {} is not supported for {}; use mode {}", app_mode_text(configured), name,
                     app_mode_text(supported));
}

AppRegistry build_app_registry(const Config& config, const std::string& token, PresetModules preset_modules,
                               std::span<const AppFactory> factories) {
  AppRegistry registry;
  SlotsByPort slots_by_port;
  for (const AppConfig& app : config.apps) {
    // Disabled applications get no entry at all, so find_app misses them.
    if (!app.enabled) continue;
    // Each preset is used at most once: a second enabled application of the same name falls
    // through to the factory.
    std::shared_ptr<AppModule> module = take_preset(preset_modules, app.name);
    if (!module) module = build_module(app, token, config.limits, factories, slots_by_port);
    registry.push_back(RegistryEntry{app.name, std::move(module), app.mode});
  }
  return registry;
}

std::optional<std::shared_ptr<AppModule>> find_app(const AppRegistry& registry, std::string_view name) {
  for (const RegistryEntry& entry : registry) {
    if (entry.name == name) return entry.module;
  }
  return std::nullopt;
}
