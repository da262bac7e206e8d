/*
 * Tests for the audit journal, which formats tool records as JSON lines and appends them to a
 * private file under a state directory. The formatting tests cover key order, nulls, guard
 * verdicts, redaction of the token and truncation of kept script text. The append tests cover file
 * modes, torn lines left by failed or killed appends, another server appending mid-write, a held
 * lock, files swapped under the path, symbolic links and rotation. The fixture builds every
 * journal with a fixed clock, so a line from `line()` can be compared byte for byte with what an
 * append wrote. `AppendInterleaving` swaps the system-call table for its lifetime to run a second
 * server's append between two writes of the first.
 */
#include "server/audit_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "config/hub_error.h"
#include "support/faulty_system_calls.h"
#include "support/temp_dir.h"

namespace {

// The secret the journal is built with; the tests expect each occurrence of it, in a record field
// or in script text, to come out as "[redacted]".
const std::string TOKEN = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// 2024-05-01T10:20:30.456Z
constexpr WallTime FIXED_TIME{1714558830, 456789000};

class AuditJournalTest : public ::testing::Test {
 protected:
  // The journal lives at state/audit.jsonl inside this test's own temporary directory, and the
  // state directory does not exist until an append creates it. As built here the journal leaves
  // script text out; tests that want it set `audit_script_text` on their copy.
  AuditJournal journal(std::uint64_t max_bytes = AUDIT_MAX_BYTES) const {
    HubLimits limits;
    // The 2000-byte script in the script-text tests is longer than this, and its text comes back
    // cut with a "[truncated]" marker.
    limits.max_output_bytes = 1024;
    return AuditJournal{
        dir_ / "state/audit.jsonl", TOKEN, [] { return FIXED_TIME; }, limits, max_bytes, AUDIT_KEEP, false};
  }

  // A formatting error is recorded as a non-fatal failure and yields "", so the caller's
  // comparison fails too instead of crashing on the missing value.
  static std::string line(const AuditJournal& journal, AuditRecord record,
                          std::optional<std::string_view> script = std::nullopt) {
    auto formatted = format_audit_line(journal, std::move(record), script);
    EXPECT_TRUE(formatted.has_value()) << formatted.error().text();
    return formatted.value_or("");
  }

  // Every field but `ts` and `output_bytes` is set, so lines from it carry a ts from the clock and
  // a null output_bytes; the Clean guard formats as an empty list.
  static AuditRecord execute_record() {
    AuditRecord record;
    record.tool = "execute_script";
    record.target_app = "gimp";
    record.status = "ok";
    record.duration_ms = 12;
    record.script_bytes = 8;
    record.script_sha256 = std::string(64, 'f');
    record.guard = GuardVerdict::Clean{};
    return record;
  }

  // Fresh per test, so a journal never starts with leftovers from another test.
  TempDir dir_;
};

// Another server's append, started in the middle of one append's write: the
// writes of the thread that starts it follow a script (a write limited to
// some bytes, which then starts the other append and gives it a moment, then
// the rest); every other thread's calls go to the kernel.
class AppendInterleaving {
 public:
  // Installs `CALLS` for as long as the object lives and publishes itself through `current_`,
  // because the static `write` has no other way to reach the script. Only the thread that
  // constructs it (`thread_`) is scripted, so just one instance can be live at a time.
  AppendInterleaving(std::size_t first_write_bytes, std::optional<int> second_write_error,
                     std::function<void()> other_append)
      : scope_(CALLS) {
    current_ = this;
    first_write_bytes_ = first_write_bytes;
    second_write_error_ = second_write_error;
    other_append_ = std::move(other_append);
  }
  // Clears `current_` before `scope_` is destroyed and restores the previous calls, so every write
  // from then on goes straight to the kernel.
  ~AppendInterleaving() { current_ = nullptr; }
  AppendInterleaving(const AppendInterleaving&) = delete;
  AppendInterleaving& operator=(const AppendInterleaving&) = delete;

 private:
  // The scripted thread's first write puts at most `first_write_bytes_` on disk and then runs
  // `other_append_` before reporting that short count. The interrupted append therefore sees its
  // partial line only after the other server has had its turn. The second write can fail with the
  // given errno; any later write passes through.
  static ssize_t write(int fd, const void* bytes, std::size_t size) {
    AppendInterleaving* self = current_;
    // The other server's append runs on another thread, so its writes reach the file unchanged.
    if (self == nullptr || std::this_thread::get_id() != self->thread_) return ::write(fd, bytes, size);
    switch (self->writes_++) {
      case 0: {
        const ssize_t part = ::write(fd, bytes, std::min(size, self->first_write_bytes_));
        self->other_append_();
        return part;
      }
      case 1:
        if (self->second_write_error_) {
          // With ENOSPC here, the interrupted append fails after its 10-byte short write and has
          // to cut its partial line back.
          errno = *self->second_write_error_;
          return -1;
        }
        [[fallthrough]];
      default: return ::write(fd, bytes, size);
    }
  }
  // The table needs every call filled, so these pass straight through to the kernel.
  static ssize_t writev(int fd, const iovec* parts, int count) { return ::writev(fd, parts, count); }
  static ssize_t read(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }
  static ssize_t send(int fd, const void* bytes, std::size_t size, int flags) { return ::send(fd, bytes, size, flags); }
  static int ftruncate(int fd, off_t size) { return ::ftruncate(fd, size); }

  static constexpr SystemCalls CALLS{read, write, writev, send, ftruncate};
  // Static because the entries of `CALLS` are plain functions that carry no object.
  static inline AppendInterleaving* current_ = nullptr;

  const std::thread::id thread_ = std::this_thread::get_id();
  std::size_t first_write_bytes_ = 0;
  std::optional<int> second_write_error_;
  std::function<void()> other_append_;
  // Counts only the scripted thread's writes; 0 and 1 select the first two steps of the script.
  int writes_ = 0;
  // Declared last, so it is constructed after the fields the scripted `write` reads, and destroyed
  // before them.
  ScopedSystemCalls scope_;
};

}  // namespace

// A Clean verdict formats as [] and `output_bytes` comes last, followed by a single line feed.
TEST_F(AuditJournalTest, WritesTheKeysInTheirFixedOrder) {
  AuditRecord record = execute_record();
  record.output_bytes = 99;
  EXPECT_EQ(line(journal(), record),
            R"({"ts":"2024-05-01T10:20:30.456Z","tool":"execute_script","target_app":"gimp","status":"ok",)"
            R"("duration_ms":12,"script_bytes":8,"script_sha256":")" +
                std::string(64, 'f') +
                R"(","guard":[],"output_bytes":99})"
                "\n");
}

// A default record has every field null, yet it still gets a ts from the clock; a ts set on the
// record takes the clock's place.
TEST_F(AuditJournalTest, WritesAbsentFieldsAsNull) {
  AuditRecord record;
  record.output_bytes = 75;
  EXPECT_EQ(line(journal(), record),
            R"({"ts":"2024-05-01T10:20:30.456Z","tool":null,"target_app":null,"status":null,"duration_ms":null,)"
            R"("script_bytes":null,"script_sha256":null,"guard":null,"output_bytes":75})"
            "\n");
  record.ts = "given";
  EXPECT_EQ(line(journal(), record).substr(0, 14), R"({"ts":"given",)");
}

TEST_F(AuditJournalTest, WritesEveryGuardVerdict) {
  AuditRecord record = execute_record();
  // Each refused category is written as its code, in the order given: FileDeletion as "G-1",
  // NetworkAccess as "G-3".
  record.guard = GuardVerdict::Refused{{GuardCategory::FileDeletion, GuardCategory::NetworkAccess}};
  EXPECT_NE(line(journal(), record).find(R"("guard":["G-1","G-3"],)"), std::string::npos);
  record.guard = GuardVerdict::Bypassed{};
  EXPECT_NE(line(journal(), record).find(R"("guard":"bypassed",)"), std::string::npos);
}

// Script text is added only when `audit_script_text` is set and a script is passed. It goes after
// `output_bytes`, with the token redacted there and in every other field.
TEST_F(AuditJournalTest, KeepsScriptTextsOnlyWhenAskedAndCleansThem) {
  AuditJournal settings = journal();
  const std::string script = "token = '" + TOKEN + "'";
  EXPECT_EQ(line(settings, execute_record(), script).find("script_text"), std::string::npos);

  settings.audit_script_text = true;
  AuditRecord record = execute_record();
  record.target_app = "x" + TOKEN;
  const std::string kept = line(settings, record, script);
  EXPECT_NE(kept.find(R"("target_app":"x[redacted]")"), std::string::npos);
  EXPECT_TRUE(kept.ends_with(R"("output_bytes":null,"script_text":"token = '[redacted]'"})"
                             "\n"))
      << kept;
  EXPECT_EQ(line(settings, record, std::nullopt).find("script_text"), std::string::npos);

  const std::string long_script(2000, 'p');
  const std::string cut = line(settings, record, long_script);
  // Text over the limit ends in "[truncated]" and adds a `"truncated":true` key after it.
  EXPECT_TRUE(cut.ends_with(R"([truncated]","truncated":true})"
                            "\n"))
      << cut;
}

// A body can be formatted before the time is known. Joining it with the ts must give exactly the
// line that `format_audit_line` makes, here for a plain record, a redacted one and a truncated
// one.
TEST_F(AuditJournalTest, ABodyWithItsTsIsTheWholeLine) {
  AuditJournal settings = journal();
  settings.audit_script_text = true;
  AuditRecord plain = execute_record();
  AuditRecord secret = execute_record();
  secret.target_app = "x" + TOKEN;
  const std::string long_script(2000, 'p');
  for (const auto& [record, script] : {std::pair<AuditRecord, std::optional<std::string_view>>{plain, std::nullopt},
                                       {secret, std::string_view(TOKEN)},
                                       {AuditRecord{}, std::string_view(long_script)}}) {
    auto body = format_audit_body(settings, record, script);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(audit_line_from_body("2024-05-01T10:20:30.456Z", *body), line(settings, record, script));
  }
}

// `append_audit_body` takes the ts from the journal's clock, so the file holds the same line that
// `line()` builds.
TEST_F(AuditJournalTest, AppendsABodyWithTheTsOfNow) {
  AuditJournal settings = journal();
  auto body = format_audit_body(settings, execute_record(), std::nullopt);
  ASSERT_TRUE(body.has_value());
  ASSERT_TRUE(append_audit_body(settings, *body).has_value());
  EXPECT_EQ(read_file(settings.path), line(settings, execute_record()));
}

// Two appends simply concatenate. The journal is created 0600 and its directory 0700.
TEST_F(AuditJournalTest, AppendsPrivateLines) {
  const AuditJournal settings = journal();
  ASSERT_TRUE(append_audit_line(settings, execute_record(), std::nullopt).has_value());
  ASSERT_TRUE(append_audit_line(settings, execute_record(), std::nullopt).has_value());
  const std::string expected = line(settings, execute_record());
  EXPECT_EQ(read_file(settings.path), expected + expected);
  EXPECT_EQ(file_mode(settings.path), 0600u);
  EXPECT_EQ(file_mode(dir_ / "state"), 0700u);
}

// A disk that fills up in the middle of a line: the append fails, and the next
// append after space returns must still give a journal of whole lines.
TEST_F(AuditJournalTest, AFailedAppendLeavesNoPartOfItsLineBefore) {
  // Each step is used, in order, by the failing append's system calls: first its writes, then the
  // truncation that cuts a short write back.
  struct Case {
    const char* name;
    std::vector<FaultStep> faults;  // for the writes of the failing append, then its cut back
    std::string left_between;       // what the failed append leaves after the first line
  };
  const AuditJournal probe = journal();
  // `whole` is built from `probe` but compared with each case's own journal; this works only
  // because both have the same clock and settings.
  const std::string whole = line(probe, execute_record());
  // "nothing written" fails the first write. "short write, then full" leaves 10 bytes that the cut
  // back removes. In the third case the cut back itself fails with EIO, so those 10 bytes stay,
  // and the next append first closes them with "\n".
  for (const auto& c : std::initializer_list<Case>{
           {"nothing written", {FaultStep::fail(ENOSPC)}, ""},
           {"short write, then full", {FaultStep::limit(10), FaultStep::fail(ENOSPC)}, ""},
           {"short write, cut back fails",
            {FaultStep::limit(10), FaultStep::fail(ENOSPC), FaultStep::fail(EIO)},
            whole.substr(0, 10) + "\n"},
       }) {
    SCOPED_TRACE(c.name);
    const AuditJournal settings = journal();
    // Each case starts from an empty journal, since the journals of all cases share one path.
    std::filesystem::remove(settings.path);
    ASSERT_TRUE(append_audit_line(settings, execute_record(), std::nullopt).has_value());
    {
      const FaultySystemCalls faults(c.faults);
      const auto failed = append_audit_line(settings, execute_record(), std::nullopt);
      ASSERT_FALSE(failed.has_value());
      // The error reported is always the write's ENOSPC, even when the cut back then fails with
      // EIO.
      EXPECT_EQ(failed.error().text(), "audit journal unavailable: " + system_error_text(SystemError{ENOSPC}));
      // No steps left shows the cut back was attempted, which the last case's EIO step depends on.
      EXPECT_EQ(faults.steps_left(), 0u);
    }
    ASSERT_TRUE(append_audit_line(settings, execute_record(), std::nullopt).has_value());
    EXPECT_EQ(read_file(settings.path), whole + c.left_between + whole);
    // Once a line has closed the torn one, appends are plain again.
    ASSERT_TRUE(append_audit_line(settings, execute_record(), std::nullopt).has_value());
    // The fourth append adds no extra line feed, because the file now ends in one.
    EXPECT_EQ(read_file(settings.path), whole + c.left_between + whole + whole);
  }
}

// A server killed in the middle of a line, or one that could not cut its
// failed append back, leaves the journal without its final line feed.
TEST_F(AuditJournalTest, ARecordStartsOnALineOfItsOwnWhateverTheJournalEndsWith) {
  const AuditJournal settings = journal();
  const std::string whole = line(settings, execute_record());
  // The state directory is made by hand because the file is written directly, not through an
  // append.
  ASSERT_EQ(::mkdir((dir_ / "state").c_str(), 0700), 0);
  // Each pair is the content before an append and the content after it. Content that does not end
  // in "\n" gets one before the new record; empty content and content ending in "\n" get none.
  const std::pair<std::string, std::string> cases[] = {
      {"", whole},
      {"{\"ts\":\"2024-05", "{\"ts\":\"2024-05\n" + whole},
      {whole, whole + whole},
      {whole + "{", whole + "{\n" + whole},
      {"\n", "\n" + whole},
  };
  for (const auto& [before, after] : cases) {
    dir_.write("state/audit.jsonl", before);
    ASSERT_TRUE(append_audit_line(settings, execute_record(), std::nullopt).has_value()) << before;
    EXPECT_EQ(read_file(settings.path), after) << before;
  }
}

// Two servers share one journal, each with its own settings and its own
// opens of the file. One append fails part way on a full disk while the
// other server appends: the other record survives the cut-back. An append
// that rotates the journal meanwhile sends the other record to the new one.
TEST_F(AuditJournalTest, AnAppendOfAnotherServerIsNeverErased) {
  const AuditJournal other = journal();
  AuditRecord other_record = execute_record();
  other_record.target_app = "other";
  const std::string first = line(other, execute_record());
  const std::string others = line(other, other_record);

  // Only the interrupted append is scripted; the other server's append runs on its own thread
  // against its own journal settings.
  struct Case {
    const char* name;
    std::optional<int> second_write_error;  // of the interrupted append
    std::uint64_t max_bytes;                // of the interrupted append's journal
    std::string journal;
    std::string rotated;  // audit.jsonl.1, empty when absent
  };
  // First case: the interrupted append wrote 10 bytes and then failed, and the cut back removed
  // just those bytes, leaving the other record after the first line. Second case: the other record
  // follows the interrupted whole line. Third case: with a limit of `first.size() + 1`, two lines
  // exceed the limit, so the journal is rotated into .1 and the other record lands alone in the
  // new journal.
  const Case cases[] = {
      {"failed and cut back", ENOSPC, AUDIT_MAX_BYTES, first + others, ""},
      {"written whole", std::nullopt, AUDIT_MAX_BYTES, first + first + others, ""},
      {"written and rotated", std::nullopt, first.size() + 1, others, first + first},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "state");
    // The other server writes the first line, so there is something before the interrupted append
    // to keep.
    ASSERT_TRUE(append_audit_line(other, execute_record(), std::nullopt).has_value());
    const AuditJournal interrupted = journal(c.max_bytes);
    std::future<std::expected<void, AuditError>> other_append;
    {
      // The interrupted append's first write puts 10 bytes on disk and then starts the other
      // append.
      const AppendInterleaving interleaving(10, c.second_write_error, [&] {
        other_append =
            std::async(std::launch::async, [&] { return append_audit_line(other, other_record, std::nullopt); });
        // Time enough for an append that does not wait for this one.
        other_append.wait_for(std::chrono::milliseconds(300));
      });
      const auto appended = append_audit_line(interrupted, execute_record(), std::nullopt);
      EXPECT_EQ(appended.has_value(), !c.second_write_error.has_value());
      // The other append ends before the seam goes.
      ASSERT_TRUE(other_append.valid());
      // Blocks until the other append is done, so the file is read only after both appends have
      // ended.
      const auto others_appended = other_append.get();
      EXPECT_TRUE(others_appended.has_value()) << others_appended.error().text();
    }
    EXPECT_EQ(read_file(interrupted.path), c.journal);
    EXPECT_EQ(read_file(rotated_name(interrupted.path, 1)), c.rotated);
  }
}

TEST_F(AuditJournalTest, AnAppendGivesUpWhenTheJournalStaysLocked) {
  const AuditJournal settings = journal();
  ASSERT_TRUE(append_audit_line(settings, execute_record(), std::nullopt).has_value());
  const std::string before = read_file(settings.path);
  // A separate open gives a separate lock, so the lock held here conflicts with the journal's own
  // lock on the file.
  const int holder = ::open(settings.path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  // With a wait of 0 and of 50 ms, the append must fail no sooner than the wait allows, and within
  // a second of slack after it.
  for (const auto wait : {std::chrono::milliseconds(0), std::chrono::milliseconds(50)}) {
    const auto start = std::chrono::steady_clock::now();
    const auto appended = append_audit_line(settings, execute_record(), std::nullopt, wait);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(appended.has_value());
    EXPECT_EQ(appended.error().text(), "audit journal unavailable: " + std::string(AUDIT_LOCKED_TEXT));
    EXPECT_GE(waited, wait);
    EXPECT_LT(waited, wait + std::chrono::milliseconds(1000));
  }
  ::close(holder);
  // Once the lock is released the append succeeds, and the failed appends left nothing in the
  // file.
  ASSERT_TRUE(append_audit_line(settings, execute_record(), std::nullopt).has_value());
  EXPECT_EQ(read_file(settings.path), before + line(settings, execute_record()));
}

// The file stays open between appends, yet every append goes to the file at
// the journal's path and checks it as a fresh open does.
TEST_F(AuditJournalTest, EveryAppendGoesToTheFileAtThePath) {
  // The first append leaves the journal open. Each change then swaps or alters what lies at the
  // path, and the second append must act on the path as it is now.
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> change;  // between the two appends
    std::string left;                                     // what the second append finds
    std::optional<HubError> refusal;
  };
  const AuditJournal probe = journal();
  const std::string whole = line(probe, execute_record());
  const std::string path = probe.path;
  // "removed" and "rotated" make the second append start a new file, and "replaced" makes it
  // append after the new file's "other\n". A group-readable mode or a symbolic link makes the
  // append refuse.
  const Case cases[] = {
      {"removed", [](const std::string& at) { std::filesystem::remove(at); }, "", std::nullopt},
      {"replaced",
       [this](const std::string& at) {
         const std::string other = dir_.write("state/other", "other\n");
         // Given mode 0600 so that the mode check does not refuse the replacement.
         ASSERT_EQ(::chmod(other.c_str(), 0600), 0);
         std::filesystem::rename(other, at);
       },
       "other\n", std::nullopt},
      {"rotated by another server", [](const std::string& at) { std::filesystem::rename(at, rotated_name(at, 1)); }, "",
       std::nullopt},
      {"opened to the group", [](const std::string& at) { ASSERT_EQ(::chmod(at.c_str(), 0640), 0); }, "",
       HubError::WrongMode{0640, 0600, path}},
      {"a symbolic link",
       [this](const std::string& at) {
         std::filesystem::remove(at);
         ASSERT_EQ(::symlink(dir_.write("elsewhere", "").c_str(), at.c_str()), 0);
       },
       "", HubError::SymlinkRefused{path}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "state");
    const AuditJournal settings = journal();
    ASSERT_TRUE(append_audit_line(settings, execute_record(), std::nullopt).has_value());
    c.change(settings.path);
    const auto appended = append_audit_line(settings, execute_record(), std::nullopt);
    if (c.refusal) {
      ASSERT_FALSE(appended.has_value());
      EXPECT_EQ(appended.error().text(), "audit journal unavailable: " + c.refusal->text());
    } else {
      ASSERT_TRUE(appended.has_value()) << appended.error().text();
      EXPECT_EQ(read_file(settings.path), c.left + whole);
    }
  }
}

// The link points at a file outside the state directory, and the check at the end shows that file
// stays empty.
TEST_F(AuditJournalTest, RefusesAJournalThatIsASymbolicLink) {
  const AuditJournal settings = journal();
  ASSERT_EQ(::mkdir((dir_ / "state").c_str(), 0700), 0);
  const std::string target = dir_.write("elsewhere", "");
  ASSERT_EQ(::symlink(target.c_str(), settings.path.c_str()), 0);
  auto appended = append_audit_line(settings, execute_record(), std::nullopt);
  ASSERT_FALSE(appended.has_value());
  EXPECT_EQ(appended.error().text(), "audit journal unavailable: refusing to follow a symbolic link: " + settings.path);
  EXPECT_EQ(read_file(target), "");
}

// With a limit of two lines, the second append brings the file to exactly the limit and nothing
// rotates. The third brings it to 3 × length, above the limit, so the whole file moves to .1 and
// the path is left empty until the fourth append starts a new one-line journal.
TEST_F(AuditJournalTest, RotatesOnlyPastTheLimit) {
  const std::size_t length = line(journal(), execute_record()).size();
  const AuditJournal settings = journal(2 * length);
  ASSERT_TRUE(append_audit_line(settings, execute_record(), std::nullopt).has_value());
  ASSERT_TRUE(append_audit_line(settings, execute_record(), std::nullopt).has_value());
  EXPECT_FALSE(std::filesystem::exists(rotated_name(settings.path, 1)));  // exactly the limit stays
  ASSERT_TRUE(append_audit_line(settings, execute_record(), std::nullopt).has_value());
  EXPECT_FALSE(std::filesystem::exists(settings.path));
  EXPECT_EQ(std::filesystem::file_size(rotated_name(settings.path, 1)), 3 * length);
  ASSERT_TRUE(append_audit_line(settings, execute_record(), std::nullopt).has_value());
  EXPECT_EQ(std::filesystem::file_size(settings.path), length);
}

TEST_F(AuditJournalTest, RotationKeepsFiveFilesAndClosesGaps) {
  const AuditJournal settings = journal();
  ASSERT_EQ(::mkdir((dir_ / "state").c_str(), 0700), 0);
  // `dir_.write` takes a path relative to the temporary directory, so the prefix and its slash are
  // cut from the absolute path.
  auto put = [&](const std::string& path, const std::string& content) {
    dir_.write(path.substr(dir_.path().size() + 1), content);
  };
  put(settings.path, "current");
  // Slot 3 is left empty on purpose, to show what rotation does with a gap.
  for (int n : {1, 2, 4, 5}) put(rotated_name(settings.path, n), "was " + std::to_string(n));
  // After rotation: the journal becomes .1, .1 becomes .2, .2 fills the empty .3, .4 moves to .5,
  // the old .5 is dropped, and .4 is left empty; no .6 is ever made.
  ASSERT_TRUE(rotate_journal(settings).has_value());
  EXPECT_FALSE(std::filesystem::exists(settings.path));
  EXPECT_EQ(read_file(rotated_name(settings.path, 1)), "current");
  EXPECT_EQ(read_file(rotated_name(settings.path, 2)), "was 1");
  EXPECT_EQ(read_file(rotated_name(settings.path, 3)), "was 2");
  EXPECT_FALSE(std::filesystem::exists(rotated_name(settings.path, 4)));
  EXPECT_EQ(read_file(rotated_name(settings.path, 5)), "was 4");
  EXPECT_FALSE(std::filesystem::exists(rotated_name(settings.path, 6)));

  auto failed = rotate_journal(settings);  // the journal itself is gone now
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, ENOENT);
}
