/*
 * Pins the message text of each ServerError variant, including the "none" shown when no
 * application is active.
 */
#include "server/server_error.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(ServerErrorText, ShowsEveryField) {
  // Each case pairs a variant with its fields and the exact text they produce.
  const std::pair<ServerError, std::string> cases[] = {
      {ServerError::UnknownTarget{{}}, "unknown or inactive target_app; active applications: none"},
      {ServerError::UnknownTarget{{"gimp", "krita"}},
       "unknown or inactive target_app; active applications: gimp, krita"},
      {ServerError::ScriptTooLarge{2000, 1024}, "script is 2000 bytes; the limit is 1024 bytes"},
      {ServerError::LimitBelowMarker{5}, "a limit of 5 bytes is smaller than the truncation marker"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

}  // namespace
