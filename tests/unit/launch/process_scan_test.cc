/*
 * Tests the helpers that inspect a directory laid out like /proc, using FakeProc trees and the
 * real /proc. read_proc_file reads at most 65536 bytes, refuses links and non-regular files, and
 * does not check owner or mode. process_has_argument matches one whole NUL-separated argument of a
 * process's cmdline. find_running_soffice returns, in ascending order, the numeric entries owned
 * by the given user whose trimmed comm is exactly "soffice.bin".
 */
#include "launch/process_scan.h"

#include <gtest/gtest.h>

#include "launch_fixture.h"

namespace {

using namespace std::string_literals;

// The bound is inclusive: exactly 65536 bytes are returned in full, and one more byte is refused
// with the size in the message.
TEST(ReadProcFile, BoundAndNoFollow) {
  TempDir dir;
  EXPECT_EQ(read_proc_file(dir.write("exact", std::string(65536, 'x'))).value().size(), 65536u);
  const std::string large = dir.write("large", std::string(65537, 'x'));
  auto refused = read_proc_file(large);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), large + " is larger than 65536 bytes");

  const std::string link = dir / "link";
  ASSERT_EQ(::symlink((dir / "exact").c_str(), link.c_str()), 0);
  ASSERT_FALSE(read_proc_file(link));
  EXPECT_TRUE(read_proc_file(link).error().is<HubError::SymlinkRefused>());
  EXPECT_TRUE(read_proc_file(dir.path()).error().is<HubError::NotRegularFile>());
  // No owner or mode check: a file anybody may read or write is read.
  EXPECT_EQ(read_proc_file(dir.write("loose", "abc", 0666)).value(), "abc");
}

// Kernel process files report a size of zero, so this shows that their content is still read.
TEST(ReadProcFile, RealProcessFiles) {
  const auto comm = read_proc_file("/proc/self/comm");
  ASSERT_TRUE(comm) << comm.error().text();
  EXPECT_FALSE(comm->empty());
}

// cmdline is split at NUL bytes. The argument must equal one whole piece, so a prefix or a longer
// name does not match. A missing final NUL still yields the last argument.
TEST(ProcessHasArgument, WholeArgumentsOnly) {
  FakeProc proc;
  proc.add(100, "/usr/bin/python3\0/opt/q/uno_bridge.py\0"s);
  proc.add(101, "/usr/bin/python3\0/opt/q/uno_bridge.py"s);  // no final zero byte
  proc.add(102, "/usr/bin/python3\0-c\0/opt/q/uno_bridge.py.bak\0"s);
  EXPECT_TRUE(process_has_argument(proc.root(), 100, "/opt/q/uno_bridge.py"));
  EXPECT_TRUE(process_has_argument(proc.root(), 100, "/usr/bin/python3"));
  EXPECT_FALSE(process_has_argument(proc.root(), 100, "/opt/q/uno_bridge"));
  // A needle that itself contains a NUL can never equal a single piece.
  EXPECT_FALSE(process_has_argument(proc.root(), 100, "/opt/q/uno_bridge.py\0"s));
  EXPECT_TRUE(process_has_argument(proc.root(), 101, "/opt/q/uno_bridge.py"));
  EXPECT_FALSE(process_has_argument(proc.root(), 102, "/opt/q/uno_bridge.py"));
  // A pid without a directory, and an unreadable root, give false instead of an error.
  EXPECT_FALSE(process_has_argument(proc.root(), 0, "/opt/q/uno_bridge.py"));
  EXPECT_FALSE(process_has_argument(proc.root(), 103, "/opt/q/uno_bridge.py"));
  EXPECT_FALSE(process_has_argument("/nonexistent-proc", 100, "/opt/q/uno_bridge.py"));
}

TEST(ProcessHasArgument, RealProcess) {
  // This test binary's own command line holds its path as the first argument.
  const auto self = read_proc_file("/proc/self/cmdline");
  ASSERT_TRUE(self);
  const std::string first = self->substr(0, self->find('\0'));
  EXPECT_TRUE(process_has_argument("/proc", static_cast<std::uint32_t>(::getpid()), first));
  EXPECT_FALSE(process_has_argument("/proc", static_cast<std::uint32_t>(::getpid()), first + "x"));
}

// comm is trimmed of surrounding whitespace, including tab, CR and form feed, and a missing
// newline also matches. "soffice", "soffice.bin.x" and "python3" do not match. The result is
// sorted ascending regardless of the order in which entries were created.
TEST(FindRunningSoffice, UsersLibreOfficeProcessesAscending) {
  FakeProc proc;
  const uid_t me = ::geteuid();
  proc.add(900, "x"s, "soffice.bin\n");
  proc.add(31, "x"s, " \tsoffice.bin\r\n\f");
  proc.add(4242, "x"s, "soffice.bin");
  proc.add(5000, "x"s, "soffice\n");
  proc.add(5001, "x"s, "soffice.bin.x\n");
  proc.add(5002, "x"s, "python3\n");
  // Not process directories: names that are no numbers, or too large.
  std::filesystem::create_directories(proc.path("self"));
  std::filesystem::create_directories(proc.path("+"));
  // 4294967296 does not fit in 32 bits, so, like "self" and "+", it is skipped rather than treated
  // as a pid.
  std::filesystem::create_directories(proc.path("4294967296"));
  proc.add(7000, "x"s, "soffice.bin\n");
  // A process that vanishes between the listing and the read of its comm is skipped without
  // failing the scan.
  std::filesystem::remove(proc.path("7000/comm"));  // ended between listing and inspection
  // Only with root can an entry be given to another user. It is then left out of the caller's list
  // and returned only when that user is asked for.
  if (running_as_root()) proc.add(6000, "x"s, "soffice.bin\n", OTHER_UID);

  auto found = find_running_soffice(proc.root(), me);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (std::vector<std::uint32_t>{31, 900, 4242}));
  if (running_as_root()) {
    EXPECT_EQ(find_running_soffice(proc.root(), OTHER_UID).value(), std::vector<std::uint32_t>{6000});
  }
}

// Entry "11" is a link to "10" and the link itself belongs to another user. The scan must take the
// owner of the entry without following it, so only 10 is reported, and only once.
TEST(FindRunningSoffice, EntryOwnerIsTakenWithoutFollowingALink) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to give a link to another user";
  FakeProc proc;
  proc.add(10, "x"s, "soffice.bin\n");
  // A link of another user that leads to our process directory is not ours.
  ASSERT_EQ(::symlink("10", proc.path("11").c_str()), 0);
  ASSERT_EQ(::lchown(proc.path("11").c_str(), OTHER_UID, OTHER_UID), 0);
  EXPECT_EQ(find_running_soffice(proc.root(), ::geteuid()).value(), std::vector<std::uint32_t>{10});
}

// Failing to open the root is the one scan failure reported as ListProcesses with status 1.
// Per-entry problems are skipped instead.
TEST(FindRunningSoffice, UnopenableRootFails) {
  auto failed = find_running_soffice("/nonexistent-proc", ::geteuid());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "cannot list the processes of the system: No such file or directory (os error 2)");
  EXPECT_EQ(failed.error().exit_status(), 1);
}

}  // namespace
