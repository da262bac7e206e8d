#include "mcp/mcp_session.h"

#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mcp/json_message.h"
#include "mcp/line_reader.h"
#include "mcp/method_table.h"
#include "mcp/output_queue.h"
#include "mcp/server_identity.h"
#include "runtime/async_event.h"

namespace {

using nlohmann::json;

constexpr std::uint64_t MIN_LINE_BYTES = 16u << 20;
// Room for everything of a tool call besides the script.
constexpr std::uint64_t LINE_OVERHEAD_BYTES = 1u << 20;
// The longest escape of one script byte ("\u001f").
constexpr std::uint64_t ESCAPE_FACTOR = 6;

// The reader pauses while this much is read but not yet answered, or
// answered and not yet written, so a client that stops reading its answers
// cannot make the server grow without bound.
constexpr std::uint64_t MAX_PENDING_MESSAGES = 256;
constexpr std::size_t MAX_PENDING_BYTES = 64u << 20;
// How long answers may take to leave once the input has ended.
constexpr auto OUTPUT_DRAIN_TIMEOUT = std::chrono::seconds(5);
// While the reader pauses, how often the watch for a closed input looks again
// whether it should go on.
constexpr auto CLOSED_INPUT_POLL = std::chrono::milliseconds(100);

constexpr const char* META = "_meta";
constexpr const char* META_PROTOCOL_VERSION = "io.modelcontextprotocol/protocolVersion";
constexpr const char* META_CLIENT_CAPABILITIES = "io.modelcontextprotocol/clientCapabilities";

constexpr std::string_view STEP_INITIALIZE_REQUEST = "initialize request";
constexpr std::string_view STEP_PING_RESPONSE = "sending pre-init ping response";
constexpr std::string_view STEP_INITIALIZE_RESPONSE = "sending initialize response";
constexpr std::string_view STEP_METADATA_ERROR = "sending pre-init metadata error response";

std::atomic<std::uint64_t> session_tasks{0};

struct InputEvent {
  std::variant<IncomingMessage, MalformedLine, EndOfInput> item;
  std::size_t bytes = 0;
};

InputEvent input_event(LineEvent line) {
  if (auto* text = std::get_if<std::string>(&line)) {
    const std::size_t bytes = text->size();
    ParsedLine parsed = parse_message_line(*text);
    if (auto* message = std::get_if<IncomingMessage>(&parsed)) return {std::move(*message), bytes};
    return {std::get<MalformedLine>(std::move(parsed)), bytes};
  }
  if (std::holds_alternative<LineTooLong>(line)) return {MalformedLine{invalid_request(), "null"}, 0};
  return {EndOfInput{}, 0};
}

// How many more messages, and about how many more bytes, the session takes
// before the reader pauses.
struct InputRoom {
  std::uint64_t messages = 1;
  std::size_t bytes = 1;
};

// Runs on a pool thread: framing and parsing stay off the runtime thread.
// Blocks for the first event, then takes every further line that was already
// read, while there is room for it, so one wake-up hands over a whole burst.
std::vector<InputEvent> read_inputs(LineReader& reader, InputRoom room) {
  std::vector<InputEvent> events;
  events.push_back(input_event(reader.next()));
  if (std::holds_alternative<EndOfInput>(events.back().item)) return events;
  std::size_t bytes = events.back().bytes;
  while (events.size() < room.messages && bytes < room.bytes) {
    std::optional<LineEvent> line = reader.next_read();
    if (!line) break;
    events.push_back(input_event(std::move(*line)));
    bytes += events.back().bytes;
  }
  return events;
}

struct Session {
  Session(const asio::any_io_executor& executor, BlockingPool& pool, ToolTable tools,
          std::shared_ptr<ByteSource> source, std::shared_ptr<LineReader> reader, std::shared_ptr<ByteSink> sink)
      : executor(executor),
        pool(pool),
        tools(std::move(tools)),
        source(std::move(source)),
        reader(std::move(reader)),
        changed(std::make_shared<AsyncEvent>(executor)),
        output(std::make_shared<OutputQueue>(executor, pool, std::move(sink), changed)) {}

  asio::any_io_executor executor;
  BlockingPool& pool;
  const ToolTable tools;
  std::shared_ptr<ByteSource> source;
  std::shared_ptr<LineReader> reader;
  // Woken when a request ends or answers have left.
  std::shared_ptr<AsyncEvent> changed;
  std::shared_ptr<OutputQueue> output;
  std::string protocol_version;
  std::size_t in_flight = 0;
  std::size_t in_flight_bytes = 0;
  // Set once the client has closed its input while the reader paused: what it
  // sent before is then bounded by the pipe's buffer and is read regardless.
  bool input_closed = false;
  bool watching_input = false;
};

asio::awaitable<std::vector<InputEvent>> next_inputs(Session& session, InputRoom room) {
  auto read = [reader = session.reader, room] { return read_inputs(*reader, room); };
  auto reading = session.pool.run(std::move(read));
  auto events = co_await std::move(reading);
  if (!events) {
    std::vector<InputEvent> end;
    end.push_back(InputEvent{EndOfInput{}, 0});
    co_return end;
  }
  co_return std::move(*events);
}

asio::awaitable<InputEvent> next_input(Session& session) {
  auto reading = next_inputs(session, InputRoom{});
  std::vector<InputEvent> events = co_await std::move(reading);
  co_return std::move(events.front());
}

const json* request_meta(IncomingMessage& message) {
  const json* params = message.params();
  if (!params) return nullptr;
  auto meta = params->find(META);
  return meta != params->end() && meta->is_object() ? &*meta : nullptr;
}

// The protocol version a request names in its own metadata.
std::optional<std::string> meta_protocol_version(IncomingMessage& message) {
  const json* meta = request_meta(message);
  if (!meta) return std::nullopt;
  auto version = meta->find(META_PROTOCOL_VERSION);
  if (version == meta->end() || !version->is_string()) return std::nullopt;
  return version->get<std::string>();
}

// The names of the required request-form metadata that are missing or malformed.
std::string missing_meta_fields(IncomingMessage& message) {
  const json* meta = request_meta(message);
  std::vector<std::string_view> missing;
  if (!meta || !meta->contains(META_PROTOCOL_VERSION) || !meta->at(META_PROTOCOL_VERSION).is_string()) {
    missing.push_back(META_PROTOCOL_VERSION);
  }
  if (!meta || !meta->contains(META_CLIENT_CAPABILITIES) || !meta->at(META_CLIENT_CAPABILITIES).is_object()) {
    missing.push_back(META_CLIENT_CAPABILITIES);
  }
  std::string names;
  for (std::string_view name : missing) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

std::string requested_protocol_version(IncomingMessage& message) {
  const json* params = message.params();
  if (!params) return {};
  auto version = params->find("protocolVersion");
  return version != params->end() && version->is_string() ? version->get<std::string>() : std::string();
}

asio::awaitable<RpcReply> call_tool(const ToolTable& tools, IncomingMessage& message) {
  json* params = message.params();
  auto name = params ? params->find("name") : json::iterator();
  if (!params || name == params->end() || !name->is_string()) {
    co_return std::unexpected(RpcError{INVALID_PARAMS, "Invalid params"});
  }
  const ToolEntry* entry = tools.find(name->get_ref<const std::string&>());
  if (!entry) co_return std::unexpected(RpcError{INVALID_PARAMS, "tool not found"});
  json arguments;
  if (auto found = params->find("arguments"); found != params->end()) arguments = std::move(*found);
  // Whatever else the request carried is not kept while the tool runs.
  message.body = json();
  auto calling = entry->handler(std::move(arguments));
  ToolCallResult text = co_await std::move(calling);
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_return tool_call_result(std::move(*text));
}

asio::awaitable<RpcReply> answer_request(Session& session, IncomingMessage& message) {
  if (message.method == "tools/call") co_return co_await call_tool(session.tools, message);
  if (message.method == "initialize") {
    session.protocol_version = negotiate_protocol_version(requested_protocol_version(message));
    co_return initialize_result(session.protocol_version);
  }
  const std::string version = meta_protocol_version(message).value_or(session.protocol_version);
  co_return answer_method(message.method, version, session.tools);
}

asio::awaitable<void> serve_request(std::shared_ptr<Session> session, IncomingMessage message, std::size_t bytes) {
  RpcReply reply = std::unexpected(internal_error());
  try {
    reply = co_await answer_request(*session, message);
  } catch (const std::exception&) {
    // The request ends with an internal error; the session goes on.
  }
  session->output->push({std::move(message.id), std::move(reply)});
  --session->in_flight;
  session->in_flight_bytes -= bytes;
  session->changed->notify_all();
}

void start_request(const std::shared_ptr<Session>& session, IncomingMessage message, std::size_t bytes) {
  ++session->in_flight;
  session->in_flight_bytes += bytes;
  asio::co_spawn(session->executor, serve_request(session, std::move(message), bytes), asio::detached);
}

struct FirstRequest {
  IncomingMessage message;
  std::size_t bytes = 0;
};

// Waits for the message that starts serving. Yields the first request to
// serve when it came in the request form, nothing after an "initialize".
asio::awaitable<std::expected<std::optional<FirstRequest>, SessionError>> handshake(Session& session) {
  using Failure = std::unexpected<SessionError>;
  for (;;) {
    InputEvent event = co_await next_input(session);
    if (std::holds_alternative<EndOfInput>(event.item)) {
      co_return Failure(SessionError::ConnectionClosed{std::string(STEP_INITIALIZE_REQUEST)});
    }
    if (auto* malformed = std::get_if<MalformedLine>(&event.item)) {
      session.output->push({malformed->id, std::unexpected(malformed->error)});
      continue;
    }
    IncomingMessage& message = std::get<IncomingMessage>(event.item);
    if (message.kind != MessageKind::Request) {
      co_return Failure(SessionError::UnexpectedFirstMessage{compact_json(message.body)});
    }
    if (message.method == "ping") {
      const std::uint64_t position = session.output->push({message.id, nlohmann::ordered_json::object()});
      auto sent = co_await session.output->written(position);
      if (!sent) co_return Failure(SessionError::SendFailed{sent.error(), std::string(STEP_PING_RESPONSE)});
      continue;
    }
    if (message.method == "initialize") {
      session.protocol_version = negotiate_protocol_version(requested_protocol_version(message));
      const std::uint64_t position = session.output->push({message.id, initialize_result(session.protocol_version)});
      auto sent = co_await session.output->written(position);
      if (!sent) co_return Failure(SessionError::SendFailed{sent.error(), std::string(STEP_INITIALIZE_RESPONSE)});
      co_return std::optional<FirstRequest>();
    }
    const std::string missing = missing_meta_fields(message);
    if (missing.empty()) {
      session.protocol_version = *meta_protocol_version(message);
      co_return std::optional<FirstRequest>(FirstRequest{std::move(message), event.bytes});
    }
    RpcError refusal{INVALID_PARAMS, "request _meta is missing or has malformed required fields: " + missing};
    const std::uint64_t position = session.output->push({message.id, std::unexpected(std::move(refusal))});
    auto sent = co_await session.output->written(position);
    if (!sent) co_return Failure(SessionError::SendFailed{sent.error(), std::string(STEP_METADATA_ERROR)});
    co_return Failure(SessionError::UnexpectedFirstMessage{compact_json(message.body)});
  }
}

std::uint64_t pending_messages(const Session& session) { return session.in_flight + session.output->queued(); }
std::size_t pending_bytes(const Session& session) { return session.in_flight_bytes + session.output->queued_bytes(); }

bool too_busy(const Session& session) {
  return pending_messages(session) >= MAX_PENDING_MESSAGES || pending_bytes(session) >= MAX_PENDING_BYTES;
}

// What the reader may take before the session is too busy; at least one
// message once the session is not.
InputRoom input_room(const Session& session) {
  return {MAX_PENDING_MESSAGES - std::min(pending_messages(session), MAX_PENDING_MESSAGES - 1),
          MAX_PENDING_BYTES - std::min(pending_bytes(session), MAX_PENDING_BYTES - 1)};
}

// Runs while the reader pauses. A client that closed its input and reads no
// answers would otherwise keep the session waiting for ever.
asio::awaitable<void> watch_for_closed_input(std::shared_ptr<Session> session) {
  while (too_busy(*session) && !session->input_closed) {
    auto wait = [source = session->source] { return source->wait_closed(CLOSED_INPUT_POLL); };
    auto waiting = session->pool.run(std::move(wait));
    const auto closed = co_await std::move(waiting);
    if (!closed) break;
    if (*closed) {
      session->input_closed = true;
      session->changed->notify_all();
    }
  }
  session->watching_input = false;
}

asio::awaitable<void> wait_while_busy(const std::shared_ptr<Session>& session) {
  while (too_busy(*session) && !session->input_closed) {
    if (!session->watching_input) {
      session->watching_input = true;
      asio::co_spawn(session->executor, watch_for_closed_input(session), asio::detached);
    }
    co_await session->changed->wait();
  }
}

asio::awaitable<void> drain_output(Session& session) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer deadline(executor, OUTPUT_DRAIN_TIMEOUT);
  deadline.async_wait([changed = session.changed](const asio::error_code&) { changed->notify_all(); });
  while (session.output->queued() > 0 && deadline.expiry() > std::chrono::steady_clock::now()) {
    co_await session.changed->wait();
  }
}

// Answers or starts what the events ask for; false once the input has ended.
bool take_inputs(const std::shared_ptr<Session>& session, std::vector<InputEvent>& events) {
  for (InputEvent& event : events) {
    if (std::holds_alternative<EndOfInput>(event.item)) return false;
    if (auto* malformed = std::get_if<MalformedLine>(&event.item)) {
      session->output->push({malformed->id, std::unexpected(malformed->error)});
    } else if (auto& message = std::get<IncomingMessage>(event.item); message.kind == MessageKind::Request) {
      start_request(session, std::move(message), event.bytes);
    }
    // Notifications and the client's responses get no answer.
  }
  return true;
}

asio::awaitable<void> serve(const std::shared_ptr<Session>& session, std::optional<FirstRequest> first) {
  if (first) start_request(session, std::move(first->message), first->bytes);
  for (;;) {
    auto pausing = wait_while_busy(session);
    co_await std::move(pausing);
    auto reading = next_inputs(*session, input_room(*session));
    std::vector<InputEvent> events = co_await std::move(reading);
    if (!take_inputs(session, events)) break;
    // The requests just started run up to their first wait (a worker queued on
    // the pool) before the next read is queued behind them: that read blocks
    // until the client sends more, a worker is what the client waits for.
    co_await asio::post(session->executor, asio::use_awaitable);
  }
  while (session->in_flight > 0) co_await session->changed->wait();
  co_await drain_output(*session);
}

}  // namespace

SessionStreams standard_streams() {
  return {std::make_shared<FdSource>(STDIN_FILENO), std::make_shared<FdSink>(STDOUT_FILENO)};
}

std::size_t max_request_line_bytes(const HubLimits& limits) {
  constexpr std::uint64_t MOST = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t script = limits.max_script_bytes;
  const std::uint64_t needed =
      script > (MOST - LINE_OVERHEAD_BYTES) / ESCAPE_FACTOR ? MOST : script * ESCAPE_FACTOR + LINE_OVERHEAD_BYTES;
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(std::max(needed, MIN_LINE_BYTES), std::numeric_limits<std::size_t>::max()));
}

asio::awaitable<std::expected<void, SessionError>> run_mcp_session(BlockingPool& pool, ToolTable tools,
                                                                   HubLimits limits, SessionStreams streams) {
  const std::uint64_t task = ++session_tasks;
  std::optional<SessionError> failure;
  try {
    auto reader = std::make_shared<LineReader>(streams.input, max_request_line_bytes(limits));
    const auto executor = co_await asio::this_coro::executor;
    auto session = std::make_shared<Session>(executor, pool, std::move(tools), std::move(streams.input),
                                             std::move(reader), std::move(streams.output));
    auto first = co_await handshake(*session);
    if (!first) co_return std::unexpected(std::move(first.error()));
    auto serving = serve(session, std::move(*first));
    co_await std::move(serving);
    co_return std::expected<void, SessionError>{};
  } catch (const std::exception& error) {
    failure.emplace(SessionError::TaskFailed{task, error.what()});
  } catch (...) {
    failure.emplace(SessionError::TaskFailed{task, std::nullopt});
  }
  co_return std::unexpected(std::move(*failure));
}
