#include "cli/app_factories.h"

#include <gtest/gtest.h>

#include "config/default_apps.h"

namespace {

// Every application the configuration knows has a factory row of the same
// name and mode, in the same order, and no row serves an unknown name.
TEST(AppFactories, MatchDefaultAppsRowForRow) {
  ASSERT_EQ(APP_FACTORIES.size(), DEFAULT_APPS.size());
  for (std::size_t i = 0; i < DEFAULT_APPS.size(); ++i) {
    EXPECT_EQ(APP_FACTORIES[i].name, DEFAULT_APPS[i].name) << i;
    EXPECT_EQ(APP_FACTORIES[i].mode, DEFAULT_APPS[i].mode) << APP_FACTORIES[i].name;
    EXPECT_NE(APP_FACTORIES[i].factory, nullptr) << APP_FACTORIES[i].name;
  }
}

}  // namespace
