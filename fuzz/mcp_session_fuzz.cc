// Feeds arbitrary bytes, as a client would send them on standard input, to a
// whole MCP session: line framing, parsing, the handshake, every method and
// the tool argument decoding. Each line is also parsed and dumped on its own.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "mcp/json_message.h"
#include "mcp/mcp_session.h"
#include "runtime/runtime.h"
#include "server/tool_table.h"

namespace {

constexpr std::size_t INPUT_LIMIT = 1 << 20;

class FuzzSource final : public ByteSource {
 public:
  explicit FuzzSource(std::string_view input) : input_(input) {}
  std::expected<std::size_t, SystemError> read_some(std::span<char> buffer) override {
    // Small, varying chunks put line ends at every position of a read.
    const std::size_t count = std::min({buffer.size(), input_.size(), 1 + input_.size() % 61});
    std::memcpy(buffer.data(), input_.data(), count);
    input_.remove_prefix(count);
    return count;
  }

 private:
  std::string_view input_;
};

class FuzzSink final : public ByteSink {
 public:
  std::expected<void, SystemError> write_all(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    written_ += bytes.size();
    return {};
  }

 private:
  std::mutex mutex_;
  std::size_t written_ = 0;
};

asio::awaitable<std::string> fuzz_get_state(GetStateParams params) { co_return params.target_app; }

asio::awaitable<std::string> fuzz_execute_script(ExecuteScriptParams params) {
  co_return params.target_app + params.script_content;
}

Runtime& runtime() {
  static std::unique_ptr<Runtime> shared = std::move(*Runtime::create());
  return *shared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > INPUT_LIMIT) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto parsed = parse_message_line(input); auto* message = std::get_if<IncomingMessage>(&parsed)) {
    const nlohmann::json copy = message->body;
    (void)compact_json(copy);
  }

  SessionStreams streams{std::make_shared<FuzzSource>(input), std::make_shared<FuzzSink>()};
  runtime().run_until_complete(run_mcp_session(
      runtime().pool(), ToolTable({get_state_tool(fuzz_get_state), execute_script_tool(fuzz_execute_script)}),
      HubLimits{}, std::move(streams)));
  return 0;
}
