/*
 * Tests load_config, which reads config.toml from a directory and returns a Config or an error
 * whose text the tests match exactly. Also tests example_config, the commented template text.
 * load_error and load_ok write the text into a fresh TempDir before loading, so each case starts
 * from an empty directory. The cases cover defaults for a missing file, decoding errors with line
 * and column, refusals by encoding, mode, size and symbolic link, and hostile nesting. They also
 * check that the example loads as the defaults and has one disabled table per application.
 */
#include "config/config_file.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "config/default_apps.h"
#include "config/example_config.h"
#include "support/temp_dir.h"

namespace {

// Gives "ok" on success, so one string comparison covers both outcomes.
std::string load_error(const std::string& text) {
  TempDir dir;
  dir.write("config.toml", text);
  auto config = load_config(dir.path());
  return config ? std::string("ok") : config.error().text();
}

// On failure the EXPECT records it and a default Config is returned, so the caller can still
// compare without touching an error value.
Config load_ok(const std::string& text) {
  TempDir dir;
  dir.write("config.toml", text);
  auto config = load_config(dir.path());
  EXPECT_TRUE(config.has_value()) << config.error().text();
  return config ? *config : Config{};
}

const std::string UNKNOWN = "the configuration file has an unknown key or section";
const std::string WRONG_TYPE = "the configuration file has a value of the wrong type";
const std::string MALFORMED = "the configuration file is not valid TOML or does not match the schema";

// A missing file, a missing directory, an empty file and a comment-only file all yield
// default_config() rather than an error.
TEST(LoadConfig, MissingFileOrDirectoryGivesDefaults) {
  TempDir dir;
  EXPECT_EQ(*load_config(dir.path()), default_config());
  EXPECT_EQ(*load_config(dir / "absent"), default_config());
  EXPECT_EQ(load_ok(""), default_config());
  EXPECT_EQ(load_ok("# only a comment\n"), default_config());
}

// Positions are 1-based. An unknown key is placed at the key, or at the name after "[" in a
// header, and a wrong type at the value. In "max_script_bytes = "big"" the key is 16 characters
// and " = " three more, so the value is at column 20.
TEST(LoadConfig, DecodingErrorsWithKindAndPosition) {
  const std::pair<std::string, std::string> cases[] = {
      {"[hub]\nmax_scrypt_bytes = 5\n", UNKNOWN + " (line 2, column 1)"},
      {"[extra]\n", UNKNOWN + " (line 1, column 2)"},
      {"debug = true\n", UNKNOWN + " (line 1, column 1)"},
      {"[apps.gimp]\nenabled = true\ncolour = 1\n", UNKNOWN + " (line 3, column 1)"},
      {"[hub]\nmax_script_bytes = \"big\"\n", WRONG_TYPE + " (line 2, column 20)"},
      {"[hub]\nmax_script_bytes = 1.5\n", WRONG_TYPE + " (line 2, column 20)"},
      {"hub = 5\n", WRONG_TYPE + " (line 1, column 7)"},
      {"[security]\nextra_write_roots = [\"/a\", 3]\n", WRONG_TYPE + " (line 2, column 28)"},
      {"[apps.gimp]\nenabled = 1\n", WRONG_TYPE + " (line 2, column 11)"},
      {"[apps.gimp]\nmode = 7\n", WRONG_TYPE + " (line 2, column 8)"},
      {"apps = [1]\n", WRONG_TYPE + " (line 1, column 8)"},
      // Of several problems the first in the text is reported.
      {"[hub]\nzzz = 1\nmax_script_bytes = \"x\"\n", UNKNOWN + " (line 2, column 1)"},
      {"[hub]\nmax_script_bytes = \"x\"\nzzz = 1\n", WRONG_TYPE + " (line 2, column 20)"},
      // Columns count characters, not bytes.
      {"# \xC3\xA9\n\"\xC3\xA9\" = 1\n", UNKNOWN + " (line 2, column 1)"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(load_error(text), error) << text;
}

// Only the prefix is compared for duplicate tables, duplicate keys and an integer too large for 64
// bits, since their positions are not pinned. The unterminated string is placed at column 18, the
// end of its line.
TEST(LoadConfig, MalformedDocuments) {
  EXPECT_EQ(load_error("[apps.gimp]\n[apps.gimp]\n").substr(0, MALFORMED.size()), MALFORMED);
  EXPECT_EQ(load_error("[hub]\nmax_script_bytes = 1\nmax_script_bytes = 2\n").substr(0, MALFORMED.size()), MALFORMED);
  EXPECT_EQ(load_error("[hub]\n\n\nx = \"unterminated\n"), MALFORMED + " (line 4, column 18)");
  EXPECT_EQ(load_error("[hub]\nmax_script_bytes = 99999999999999999999\n").substr(0, MALFORMED.size()), MALFORMED);
  // A carriage return is an ordinary character in the column count.
  EXPECT_EQ(load_error("a = \r1\n"), MALFORMED + " (line 1, column 5)");
}

// A negative integer is valid TOML, so decoding succeeds and the refusal comes from validation's
// lower bound.
TEST(LoadConfig, NegativeIntegersDecodeThenFailValidation) {
  EXPECT_EQ(load_error("[hub]\nmax_script_bytes = -5\n"), "hub.max_script_bytes must be at least 1024");
}

// One directory is rewritten for each check. The mode check writes an empty file so that only the
// permissions can be at fault.
TEST(LoadConfig, FileRefusals) {
  TempDir dir;
  dir.write("config.toml", "\xff");
  EXPECT_EQ(load_config(dir.path()).error().text(), "the configuration file is not valid UTF-8");

  dir.write("config.toml", "", 0644);
  EXPECT_EQ(load_config(dir.path()).error().text(),
            "configuration file refused: " + dir / "config.toml" + " has mode 0644; expected 0600 (chmod 600)");

  // 1048577 bytes is one over the limit. The next write is exactly 1048576 bytes ("#", 1048574
  // spaces, newline) and must still load.
  dir.write("config.toml", std::string(1048577, '#'));
  EXPECT_EQ(load_config(dir.path()).error().text(),
            "configuration file refused: " + dir / "config.toml" + " is larger than 1048576 bytes");
  dir.write("config.toml", "#" + std::string(1048574, ' ') + "\n");
  EXPECT_TRUE(load_config(dir.path()).has_value()) << "exactly 1048576 bytes are read";

  ::unlink((dir / "config.toml").c_str());
  // config.toml becomes a link to a real, valid file, so the refusal can come only from the link
  // itself.
  const std::string target = dir.write("real.toml", "");
  ::symlink(target.c_str(), (dir / "config.toml").c_str());
  EXPECT_EQ(load_config(dir.path()).error().text(),
            "configuration file refused: refusing to follow a symbolic link: " + dir / "config.toml");
}

// Each input is close to the 1 MiB limit: a long dotted key, the same as a table header, half a
// megabyte of "[", and repeated inline tables. The keys must be reported as unknown at their first
// part and the open nestings as malformed, and the test must finish without crashing.
TEST(LoadConfig, HostileNestingIsRefusedWithoutCrashing) {
  const std::size_t size = 1 << 20;
  std::string dotted = "a";
  while (dotted.size() < size - 16) dotted += ".a";
  std::string header = "[" + dotted + "]\n";
  std::string arrays = "a = " + std::string(size / 2, '[');
  std::string tables = "a = ";
  while (tables.size() < size - 8) tables += "{b=";
  EXPECT_EQ(load_error(dotted + " = 1\n"), UNKNOWN + " (line 1, column 1)");
  EXPECT_EQ(load_error(header), UNKNOWN + " (line 1, column 2)");
  EXPECT_EQ(load_error(arrays).substr(0, MALFORMED.size()), MALFORMED);
  EXPECT_EQ(load_error(tables).substr(0, MALFORMED.size()), MALFORMED);
}

// The example's [apps.*] tables, each with its last newline, split at the
// empty lines between them.
std::vector<std::string> app_blocks(const std::string& text) {
  std::vector<std::string> blocks;
  // Everything before the first apps header is skipped; with no header there are no blocks.
  std::size_t at = text.find("\n[apps.");
  if (at == std::string::npos) return blocks;
  for (++at; at < text.size();) {
    const std::size_t empty_line = text.find("\n\n", at);
    // A block ends after the first newline of the "\n\n" pair, keeping its own last newline, and
    // the next block starts after the empty line. With no empty line left, the block runs to the
    // end of the text.
    const std::size_t end = empty_line == std::string::npos ? text.size() : empty_line + 1;
    blocks.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return blocks;
}

// One table per row of DEFAULT_APPS, in its order, disabled with the row's
// mode and ports; these applications' tables read exactly so.
TEST(ExampleConfig, OneTablePerApplication) {
  const std::string text = example_config();
  // Exactly one final newline means the last block ends like the others and app_blocks finds no
  // trailing empty block.
  EXPECT_TRUE(text.ends_with("\n") && !text.ends_with("\n\n"));
  const std::vector<std::string> blocks = app_blocks(text);
  ASSERT_EQ(blocks.size(), DEFAULT_APPS.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_TRUE(blocks[i].starts_with("[apps." + std::string(DEFAULT_APPS[i].name) + "]\nenabled = false\n"))
        << blocks[i];
  }
  const std::string tcp = "enabled = false\nmode = \"tcp\"\nport = ";
  const std::string uno = "enabled = false\nmode = \"uno\"\nuno_port = 2002\nbridge_port = 9304\n";
  const std::vector<std::string> expected = {
      "[apps.gimp]\n" + tcp + "9301\n",     "[apps.krita]\n" + tcp + "9302\n",
      "[apps.blender]\n" + tcp + "9303\n",  "[apps.inkscape]\nenabled = false\nmode = \"cli\"\n",
      "[apps.libreoffice-writer]\n" + uno,  "[apps.libreoffice-calc]\n" + uno,
      "[apps.libreoffice-impress]\n" + uno,
  };
  std::vector<std::string> known;
  for (const std::string& block : blocks) {
    // The header line is taken with its newline, so "[apps.gimp" can't match a longer name.
    // Keeping only listed headers lets other applications exist, while the listed ones must keep
    // their text and order.
    const std::string name = block.substr(0, block.find('\n') + 1);
    auto same_name = [&](const std::string& wanted) { return wanted.starts_with(name); };
    if (std::ranges::any_of(expected, same_name)) known.push_back(block);
  }
  EXPECT_EQ(known, expected);
}

TEST(ExampleConfig, LoadsAsTheDefaultsEvenUncommented) {
  const std::string text = example_config();
  // The example must contain no carriage return and must parse to the defaults both as written and
  // with the hub and security keys uncommented. Every value it shows therefore equals the default.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(load_ok(text), default_config());

  std::string uncommented = text;
  for (const char* key : {"max_script_bytes", "max_output_bytes", "max_line_bytes", "default_timeout_s",
                          "max_timeout_s", "allow_dangerous_scripts", "audit_script_text", "extra_write_roots"}) {
    const auto at = uncommented.find(std::string("# ") + key);
    ASSERT_NE(at, std::string::npos) << key;
    // Erasing two characters removes the "# " before the first occurrence of the key.
    uncommented.erase(at, 2);
  }
  EXPECT_EQ(load_ok(uncommented), default_config());
}

// Pins the example byte for byte from its first line through the first application table to the
// second table's header.
TEST(ExampleConfig, ExactHead) {
  EXPECT_TRUE(example_config().starts_with(
      "# Quillmote-MCP configuration. Absent keys keep the strict defaults.\n\n[hub]\n"
      "# max_script_bytes = 262144\n# max_output_bytes = 1048576\n# max_line_bytes = 8388608\n"
      "# default_timeout_s = 30\n# max_timeout_s = 300\n\n[security]\n"
      "# Lifts the script guard. The audit journal then records: guard: bypassed.\n"
      "# allow_dangerous_scripts = false\n# Write the script text into the audit journal.\n"
      "# audit_script_text = false\n"
      "# Absolute directories scripts may write to, besides their own work directory.\n"
      "# extra_write_roots = []\n\n[apps.gimp]\nenabled = false\nmode = \"tcp\"\nport = 9301\n\n[apps.krita]\n"));
  // The message joins the directory with config.toml, then appends the system text and the error
  // number.
  EXPECT_EQ(config_write_error("/c", SystemError{28}).text(),
            "cannot write /c/config.toml: No space left on device (os error 28)");
}

}  // namespace
