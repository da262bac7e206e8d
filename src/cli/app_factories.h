#pragma once
// The factory rows of quillmote-mcp: which module serves which application,
// and in which mode.
#include <span>

#include "modules/app_factory.h"

extern const std::span<const AppFactory> APP_FACTORIES;
