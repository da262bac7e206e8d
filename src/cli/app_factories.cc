#include "cli/app_factories.h"

#include <array>

#include "modules/bridge_module.h"
#include "modules/inkscape/inkscape_module.h"
#include "modules/libreoffice_module.h"

namespace {

// One row per application whose module this build contains; an enabled
// application without a row is reported as not available in this build.
constexpr std::array FACTORY_ROWS{
    AppFactory{"gimp", make_bridge_module, AppMode::Tcp},
    AppFactory{"krita", make_bridge_module, AppMode::Tcp},
    AppFactory{"blender", make_bridge_module, AppMode::Tcp},
    AppFactory{"inkscape", make_inkscape_module, AppMode::CommandLine},
    AppFactory{"libreoffice-writer", make_libreoffice_module, AppMode::Uno},
    AppFactory{"libreoffice-calc", make_libreoffice_module, AppMode::Uno},
    AppFactory{"libreoffice-impress", make_libreoffice_module, AppMode::Uno},
};

}  // namespace

const std::span<const AppFactory> APP_FACTORIES{FACTORY_ROWS};
