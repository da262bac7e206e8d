#include "modules/app_factories.h"

#include <array>

namespace {

// One row per application whose module this build contains; an enabled
// application without a row is reported as not available in this build.
constexpr std::array<AppFactory, 0> FACTORY_ROWS{};

}  // namespace

const std::span<const AppFactory> APP_FACTORIES{FACTORY_ROWS};
