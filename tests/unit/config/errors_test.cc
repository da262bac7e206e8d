/*
 * Pins the exact user-facing text of HubError and ConfigError values and of display_path, which
 * renders byte strings that may not be valid UTF-8. Each test builds error values directly and
 * compares their text() with literal strings, so any change of wording must be made here as well.
 */
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "config/config_error.h"
#include "config/hub_error.h"

namespace {

// Modes print in octal padded to four digits, so 0640 shows as 0640 and 04755 as 4755. The chmod
// hint drops the leading zero, so 0600 becomes chmod 600. An Io error from a real errno ends with
// its number in parentheses, but WRITE_ZERO has a fixed message and no number.
TEST(HubErrorText, ShowsEveryField) {
  const std::pair<HubError, std::string> cases[] = {
      {HubError::WrongMode{0640, 0600, "/t"}, "/t has mode 0640; expected 0600 (chmod 600)"},
      {HubError::WrongMode{04755, 0700, "/d"}, "/d has mode 4755; expected 0700 (chmod 700)"},
      {HubError::GroupWritable{0664, "/b"},
       "/b has mode 0664 and can be changed by the group or by others (chmod go-w)"},
      {HubError::Io{"open", SystemError{13}, "/p"}, "cannot open /p: Permission denied (os error 13)"},
      {HubError::Io{"write", SystemError{SystemError::WRITE_ZERO}, "/p"},
       "cannot write /p: failed to write whole buffer"},
      {HubError::TokenFormat{},
       "the token file must hold 64 hexadecimal characters; run 'quillmote-mcp init --rotate'"},
      {HubError::PathEscapes{"/r", "/x"}, "path escapes /r: /x"},
      {HubError::TokenExists{"/t"}, "/t already exists; use rotate to replace the token"},
      {HubError::SymlinkRefused{"/l"}, "refusing to follow a symbolic link: /l"},
      {HubError::NotDirectory{"/d"}, "not a plain directory: /d"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

// Only the text is altered: the stored path keeps its raw bytes. Each of the two invalid bytes
// becomes its own three-byte replacement sequence, and the valid b after them is kept.
TEST(HubErrorText, InvalidUtf8PathShownWithReplacement) {
  const HubError error = HubError::NotFound{
      "/a\xff\xfe"
      "b"};
  EXPECT_EQ(error.text(),
            "/a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b does not exist");
  EXPECT_EQ(std::get<HubError::NotFound>(error.value).path,
            "/a\xff\xfe"
            "b");
}

// A truncated but well-begun sequence such as E2 82 is replaced once as a whole. Bytes that can
// never start or continue a valid sequence are replaced one by one, so ED A0 80 gives three
// replacements and C0 AF gives two. Valid two- and four-byte sequences pass unchanged.
TEST(DisplayPath, ReplacesEachMaximalIllFormedSubpart) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated 3-byte sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
  };
  for (const auto& [bytes, shown] : cases) EXPECT_EQ(display_path(bytes), shown);
}

// A position, when given, is appended as (line N, column M); without one the sentence stands
// alone. A File error wraps a HubError and puts "configuration file refused:" before that error's
// own text.
TEST(ConfigErrorText, KindsAndPositions) {
  EXPECT_EQ(ConfigError(ConfigError::Syntax{ConfigErrorKind::UnknownKey, TextPosition{3, 1}}).text(),
            "the configuration file has an unknown key or section (line 3, column 1)");
  EXPECT_EQ(ConfigError(ConfigError::Syntax{ConfigErrorKind::Malformed, std::nullopt}).text(),
            "the configuration file is not valid TOML or does not match the schema");
  EXPECT_EQ(ConfigError(ConfigError::File{HubError::TooLarge{1048576, "/c/config.toml"}}).text(),
            "configuration file refused: /c/config.toml is larger than 1048576 bytes");
  EXPECT_EQ(ConfigError(ConfigError::NotUtf8{}).text(), "the configuration file is not valid UTF-8");
}

}  // namespace
