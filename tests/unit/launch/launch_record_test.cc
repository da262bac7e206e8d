/*
 * Tests the launch record: its text form of an optional "soffice <pid>" line and an optional
 * "bridge <pid> <path>" line, how that text is formatted and parsed, and how it is read from a
 * file. The file may be absent or empty, and the reader refuses a file over 4096 bytes, one whose
 * mode is not 0600, a symbolic link or a foreign owner. The tests also cover how the record's path
 * is derived from the runtime directory.
 */
#include "launch/launch_record.h"

#include <gtest/gtest.h>

#include "launch_fixture.h"

namespace {

// Formatting writes the soffice line before the bridge line and skips absent parts, so an empty
// record gives an empty string. A path byte that is not valid UTF-8 is replaced in the output.
TEST(LaunchRecordFormat, LinesInFixedOrder) {
  EXPECT_EQ(format_launch_record({}), "");
  EXPECT_EQ(format_launch_record({4242, std::nullopt}), "soffice 4242\n");
  EXPECT_EQ(format_launch_record({std::nullopt, RecordedBridge{7, "/b.py"}}), "bridge 7 /b.py\n");
  EXPECT_EQ(format_launch_record({1, RecordedBridge{4294967295u, "/a b/\xff.py"}}),
            "soffice 1\nbridge 4294967295 /a b/\xEF\xBF\xBD.py\n");
}

TEST(LaunchRecordParse, AcceptedForms) {
  // The parser accepts a final line with or without its newline, and strips CRLF. A repeated
  // soffice line keeps the last value, so 1 then 2 gives 2. A path may contain spaces. Numbers may
  // carry a plus sign or leading zeros and may be 0, up to 4294967295. Only a CR directly before
  // LF is removed, so "/x\r\r\n" keeps one CR and a lone final CR stays in the path.
  const std::pair<std::string, LaunchRecord> cases[] = {
      {"", {}},
      {"soffice 4242", {4242, std::nullopt}},
      {"soffice 1\r\nbridge 2 /b.py\r\n", {1, RecordedBridge{2, "/b.py"}}},
      {"soffice 1\nsoffice 2\n", {2, std::nullopt}},
      {"bridge 5 /a b/c d.py\n", {std::nullopt, RecordedBridge{5, "/a b/c d.py"}}},
      {"soffice +42\n", {42, std::nullopt}},
      {"soffice 0004294967295\n", {4294967295u, std::nullopt}},
      {"soffice 0\n", {0, std::nullopt}},
      {"bridge 3 /x\r", {std::nullopt, RecordedBridge{3, "/x\r"}}},  // a final lone CR stays
      {"bridge 3 /x\r\r\n", {std::nullopt, RecordedBridge{3, "/x\r"}}},
  };
  for (const auto& [text, record] : cases) EXPECT_EQ(parse_launch_record(text), record) << text;
}

// Any such flaw makes the whole parse return nullopt instead of a partial record. The flaws are an
// empty line (even a trailing blank one), stray or doubled spaces, a sign other than a single
// plus, a value above 4294967295, letters after a number, an uppercase or unknown keyword, a
// missing or relative bridge path, or a newline inside the path.
TEST(LaunchRecordParse, MalformedForms) {
  for (const std::string text :
       {"\n", "soffice 1\n\n", " soffice 1", "soffice 1 ", "soffice -1", "soffice 4294967296", "soffice ", "soffice",
        "SOFFICE 1", "soffice ++1", "soffice 1a", "bridge 1", "bridge 1 ", "bridge 1  /b.py", "bridge 1 b.py",
        "bridge /b.py", "bridge x /b.py", "other 1", "soffice 1\nbridge 2 /a\nb.py\n"}) {
    EXPECT_EQ(parse_launch_record(text), std::nullopt) << text;
  }
}

// Each test gets a fresh temporary directory, so no record is left over from another test.
class LaunchRecordFile : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir / "libreoffice.pids";
};

// The two layers of the result are kept apart: an absent file is success with nullopt (no earlier
// launch), while an empty file is success with an empty record.
TEST_F(LaunchRecordFile, AbsentEmptyAndWritten) {
  auto absent = read_launch_record(path);
  ASSERT_TRUE(absent);
  EXPECT_EQ(*absent, std::nullopt);

  dir.write("libreoffice.pids", "");
  auto empty = read_launch_record(path);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, LaunchRecord{});

  dir.write("libreoffice.pids", "soffice 9\nbridge 10 /q/uno_bridge.py\n");
  auto both = read_launch_record(path);
  ASSERT_TRUE(both);
  EXPECT_EQ(*both, (LaunchRecord{9, RecordedBridge{10, "/q/uno_bridge.py"}}));
}

// Bad text and a non-UTF-8 path both give RecordMalformed carrying the file's path. The file keeps
// its exact content, so the user can inspect it.
TEST_F(LaunchRecordFile, MalformedAndNotUtf8) {
  for (const std::string text : {"soffice 1\n\n", "bridge 1 /a\xff.py\n"}) {
    dir.write("libreoffice.pids", text);
    auto read = read_launch_record(path);
    ASSERT_FALSE(read);
    ASSERT_TRUE(read.error().is<LaunchError::RecordMalformed>());
    EXPECT_EQ(std::get<LaunchError::RecordMalformed>(read.error().value).path, path);
    EXPECT_EQ(read_file(path), text);  // left alone
  }
}

TEST_F(LaunchRecordFile, FileRefusals) {
  // The limit counts: 4096 bytes are read (leading zeros are allowed), 4097 are refused.
  const auto record_of_size = [](std::size_t size) { return "soffice " + std::string(size - 10, '0') + "1\n"; };
  // record_of_size puts 8 bytes of "soffice ", size - 10 zeros and "1\n" together. For 4096 that
  // is 8 + 4086 + 2 bytes, which still parses to pid 1 thanks to leading zeros. One more zero
  // makes the file 4097 bytes, which is refused as a Files error.
  dir.write("libreoffice.pids", record_of_size(4096));
  auto exact = read_launch_record(path);
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, (LaunchRecord{1, std::nullopt}));
  dir.write("libreoffice.pids", record_of_size(4097));
  auto large = read_launch_record(path);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().text(), path + " is larger than 4096 bytes");
  EXPECT_TRUE(large.error().is<LaunchError::Files>());

  // A group- and world-readable record is refused even though its content is valid.
  dir.write("libreoffice.pids", "soffice 1\n", 0644);
  auto loose = read_launch_record(path);
  ASSERT_FALSE(loose);
  EXPECT_EQ(loose.error().text(), path + " has mode 0644; expected 0600 (chmod 600)");

  ::unlink(path.c_str());
  // The link's target is a valid record, so the refusal comes from the link itself and not from
  // the content.
  const std::string target = dir.write("real", "soffice 1\n");
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  auto link = read_launch_record(path);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().text(), "refusing to follow a symbolic link: " + path);

  if (running_as_root()) {
    ::unlink(path.c_str());
    dir.write("libreoffice.pids", "soffice 1\n");
    ASSERT_EQ(::chown(path.c_str(), OTHER_UID, OTHER_UID), 0);
    auto foreign = read_launch_record(path);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().text(), path + " is not owned by the current user");
  }
}

// The record lives in a "launch" subdirectory of the runtime directory. Without a runtime
// directory (the third BaseDirs field), the error has status 1, not 2.
TEST(LaunchRecordPath, UnderTheLaunchDirectory) {
  EXPECT_EQ(launch_record_path("/run/user/1/quillmote-mcp"), "/run/user/1/quillmote-mcp/launch/libreoffice.pids");
  auto none = require_runtime_dir(BaseDirs{"/c", "/s", std::nullopt});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "XDG_RUNTIME_DIR is not set; refusing to write volatile files elsewhere");
  EXPECT_EQ(none.error().exit_status(), 1);
}

}  // namespace
