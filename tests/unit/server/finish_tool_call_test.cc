/*
 * Exercises finish_tool_call, which turns a tool's JSON answer into the compact text sent back and
 * appends one audit journal line for the call. The fixture builds hub state with an epoch clock, a
 * 1024-byte output limit and a known token, and CapturedStderr points descriptor 2 at a file so
 * the tests can read what was reported there.
 */
#include "server/finish_tool_call.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace {

const std::string TOKEN = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Sends standard error to a file for the lifetime of the object.
class CapturedStderr {
 public:
  explicit CapturedStderr(std::string path) : path_(std::move(path)) {
    // The original stderr is kept as a duplicate descriptor so restore can put it back.
    saved_ = ::dup(STDERR_FILENO);
    // Once dup2 has made descriptor 2 refer to the file, the descriptor from open is no longer
    // needed and is closed.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~CapturedStderr() { restore(); }
  std::string text() {
    // Restoring first stops further output from landing in the file while it is read.
    restore();
    return read_file(path_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    // Setting saved_ to -1 makes a second restore, such as the destructor's after text, do
    // nothing.
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

class FinishToolCallTest : public ::testing::Test {
 protected:
  SharedHubState state(const std::string& journal_path) const {
    auto hub = std::make_shared<HubState>();
    hub->config.limits.max_output_bytes = 1024;
    hub->token = TOKEN;
    hub->runtime_dir = dir_.path();
    // Both clocks answer the epoch, so the journal's ts field is 1970-01-01T00:00:00.000Z.
    hub->clock = std::make_shared<const Clock>([] { return WallTime{0, 0}; });
    hub->audit = AuditJournal{journal_path, TOKEN, [] { return WallTime{0, 0}; }, hub->config.limits, AUDIT_MAX_BYTES,
                              AUDIT_KEEP,   true};
    return hub;
  }

  TempDir dir_;
};

}  // namespace

TEST_F(FinishToolCallTest, AnswersCompactCleanJsonAndJournalsTheCall) {
  const SharedHubState hub = state(dir_ / "audit.jsonl");
  AuditRecord record;
  record.tool = "get_state";
  nlohmann::json answer = {{"warnings", nlohmann::json::array()}, {"app", "gimp"}, {"state", {{"k", TOKEN}}}};
  CapturedStderr err(dir_ / "stderr");
  const std::string text = finish_tool_call(hub, std::move(answer), record, "script " + TOKEN);
  // Keys come out sorted and without spaces, and the token inside the state value is replaced.
  EXPECT_EQ(text, R"({"app":"gimp","state":{"k":"[redacted]"},"warnings":[]})");
  EXPECT_EQ(err.text(), "");
  // Unset record fields are written as null, output_bytes is the length of the returned text, and
  // the script text is redacted before it is journaled.
  EXPECT_EQ(read_file(dir_ / "audit.jsonl"),
            R"({"ts":"1970-01-01T00:00:00.000Z","tool":"get_state","target_app":null,"status":null,)"
            R"("duration_ms":null,"script_bytes":null,"script_sha256":null,"guard":null,"output_bytes":)" +
                std::to_string(text.size()) +
                R"(,"script_text":"script [redacted]"})"
                "\n");
}

TEST_F(FinishToolCallTest, AnswersTheFixedRefusalWhenTheAnswerCannotBeMadeSafe) {
  const SharedHubState hub = state(dir_ / "audit.jsonl");
  // An array is not an object and a lone 0xFF byte is not valid UTF-8, so neither answer can be
  // serialised.
  for (nlohmann::json answer : {nlohmann::json::array(), nlohmann::json{{"bad", "\xFF"}}}) {
    CapturedStderr err(dir_ / "stderr");
    const std::string text = finish_tool_call(hub, answer, AuditRecord{}, std::nullopt);
    EXPECT_EQ(text, UNSAFE_ANSWER_TEXT);
    EXPECT_EQ(text.size(), 75u);
    const std::string reported = err.text();
    EXPECT_TRUE(reported.starts_with(answer.is_array() ? "quillmote-mcp: the payload must be a JSON object\n"
                                                       : "quillmote-mcp: cannot serialise the output: "))
        << reported;
  }
  // Each refusal is still journaled, with the length of the fixed text.
  EXPECT_NE(read_file(dir_ / "audit.jsonl").find(R"("output_bytes":75})"), std::string::npos);
}

TEST_F(FinishToolCallTest, ReportsAJournalFailureButStillAnswers) {
  const SharedHubState hub = state(dir_ / "not-a-dir/audit.jsonl");
  // A plain file where the journal's directory should be makes the journal unusable.
  dir_.write("not-a-dir", "");
  CapturedStderr err(dir_ / "stderr");
  EXPECT_EQ(finish_tool_call(hub, nlohmann::json{{"a", 1}}, AuditRecord{}, std::nullopt), R"({"a":1})");
  EXPECT_EQ(err.text(),
            "quillmote-mcp: audit journal unavailable: not a plain directory: " + dir_ / "not-a-dir" + "\n");
}
