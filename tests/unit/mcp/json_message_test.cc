/*
 * Checks parse_message_line, which turns one input line into either an IncomingMessage with its
 * kind, its id as the exact source text and its body, or a MalformedLine carrying a JSON-RPC error
 * and whatever id could be read. The cases cover classification, id text kept as received, and the
 * limits on nesting depth and on the number of values. Going over a limit gives an invalid-request
 * error that keeps the id, while text that is not JSON gives a parse error.
 */
#include "mcp/json_message.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  std::string line;
  // For a message: its kind and id; for a malformed line: the error code and id.
  std::optional<MessageKind> kind;
  // code is only checked for malformed lines; id is empty for a notification and "null" where no
  // usable id was found.
  int code = 0;
  std::string id;
};

}  // namespace

// Ids keep their literal text: digits beyond any integer type, the trailing zero of 1.50, and a
// string's quotes and escapes. 1e400, outside the range of a double, and a byte that is not valid
// UTF-8 are parse errors. Wrong shapes are invalid requests: a top-level array or number, a wrong
// or missing jsonrpc, an object or null id, a non-string method, array params, both result and
// error, or a response without an id.
TEST(ParseMessageLine, ClassifiesMessagesAndKeepsIdsAsReceived) {
  const std::vector<Case> cases{
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", MessageKind::Request, 0, "1"},
      {R"({"jsonrpc":"2.0","id":"a\"b","method":"ping"})", MessageKind::Request, 0, R"("a\"b")"},
      {R"({"jsonrpc":"2.0","id":-7,"method":"ping"})", MessageKind::Request, 0, "-7"},
      {R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})", MessageKind::Request, 0,
       "123456789012345678901234567890"},
      {R"({"jsonrpc":"2.0","id":1.50,"method":"ping"})", MessageKind::Request, 0, "1.50"},
      {R"({"jsonrpc":"2.0","id":1e400,"method":"ping"})", std::nullopt, PARSE_ERROR, "null"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", MessageKind::Notification, 0, ""},
      {R"({"jsonrpc":"2.0","id":3,"result":{}})", MessageKind::Response, 0, "3"},
      {R"({"jsonrpc":"2.0","id":3,"error":{"code":1,"message":"x"}})", MessageKind::Response, 0, "3"},
      {"not json", std::nullopt, PARSE_ERROR, "null"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"} trailing)", std::nullopt, PARSE_ERROR, "null"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xff\"}", std::nullopt, PARSE_ERROR, "null"},
      {"[]", std::nullopt, INVALID_REQUEST, "null"},
      {"5", std::nullopt, INVALID_REQUEST, "null"},
      {R"({"jsonrpc":"1.0","id":5,"method":"ping"})", std::nullopt, INVALID_REQUEST, "5"},
      {R"({"id":5,"method":"ping"})", std::nullopt, INVALID_REQUEST, "5"},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", std::nullopt, INVALID_REQUEST, "null"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", std::nullopt, INVALID_REQUEST, "null"},
      {R"({"jsonrpc":"2.0","id":4,"method":7})", std::nullopt, INVALID_REQUEST, "4"},
      {R"({"jsonrpc":"2.0","id":4,"method":"x","params":[1]})", std::nullopt, INVALID_REQUEST, "4"},
      {R"({"jsonrpc":"2.0","id":4,"result":1,"error":{}})", std::nullopt, INVALID_REQUEST, "4"},
      {R"({"jsonrpc":"2.0","result":1})", std::nullopt, INVALID_REQUEST, "null"},
  };
  for (const Case& c : cases) {
    ParsedLine parsed = parse_message_line(c.line);
    if (c.kind) {
      auto* message = std::get_if<IncomingMessage>(&parsed);
      ASSERT_NE(message, nullptr) << c.line;
      EXPECT_EQ(message->kind, *c.kind) << c.line;
      EXPECT_EQ(message->id, c.id) << c.line;
    } else {
      auto* malformed = std::get_if<MalformedLine>(&parsed);
      ASSERT_NE(malformed, nullptr) << c.line;
      EXPECT_EQ(malformed->error.code, c.code) << c.line;
      EXPECT_EQ(malformed->id, c.id) << c.line;
    }
  }
}

// When id appears twice at top level the last one counts, and the id inside params is ignored.
TEST(ParseMessageLine, LastIdWinsAndNestedIdsDoNotCount) {
  auto parsed = parse_message_line(R"({"jsonrpc":"2.0","id":1.25,"params":{"id":9.5},"id":2,"method":"m"})");
  ASSERT_TRUE(std::holds_alternative<IncomingMessage>(parsed));
  EXPECT_EQ(std::get<IncomingMessage>(parsed).id, "2");
}

TEST(ParseMessageLine, BoundsNestingDepth) {
  const std::size_t deep = 1000000;
  // Unclosed brackets are not JSON at all.
  auto open_only = parse_message_line(std::string(deep, '['));
  ASSERT_TRUE(std::holds_alternative<MalformedLine>(open_only));
  EXPECT_EQ(std::get<MalformedLine>(open_only).error.code, PARSE_ERROR);

  // Valid JSON that is too deep is refused as a request, keeping an id seen before.
  const std::string nested = std::string(deep, '[') + std::string(deep, ']');
  // A million nested empty arrays are still valid JSON, so this is an invalid request, and the
  // string id read before params is kept with its quotes.
  auto too_deep = parse_message_line(R"({"jsonrpc":"2.0","id":"deep","method":"tools/call","params":)" + nested + "}");
  ASSERT_TRUE(std::holds_alternative<MalformedLine>(too_deep));
  EXPECT_EQ(std::get<MalformedLine>(too_deep).error, invalid_request());
  EXPECT_EQ(std::get<MalformedLine>(too_deep).id, "\"deep\"");

  // At the limit itself a message is kept; one level more is refused.
  auto with_arrays = [](std::size_t arrays) {
    return parse_message_line(R"({"jsonrpc":"2.0","id":1,"method":"m","params":{"a":)" + std::string(arrays, '[') +
                              std::string(arrays, ']') + "}}");
  };
  // The message object and the params object take two levels, so MAX_JSON_DEPTH - 2 arrays reach
  // exactly MAX_JSON_DEPTH and are accepted; MAX_JSON_DEPTH - 1 arrays is one level over.
  auto at_limit = with_arrays(MAX_JSON_DEPTH - 2);
  ASSERT_TRUE(std::holds_alternative<IncomingMessage>(at_limit));
  // A non-empty compact form shows the deep body was kept, not dropped.
  EXPECT_FALSE(compact_json(std::get<IncomingMessage>(at_limit).body).empty());
  auto over_limit = with_arrays(MAX_JSON_DEPTH - 1);
  ASSERT_TRUE(std::holds_alternative<MalformedLine>(over_limit));
  EXPECT_EQ(std::get<MalformedLine>(over_limit).id, "1");
}

TEST(ParseMessageLine, BoundsTheNumberOfValues) {
  // Six values besides the array's elements: the message, "jsonrpc", "id",
  // "method", "params" and the array.
  auto with_elements = [](std::size_t count, std::string_view element) {
    std::string elements;
    for (std::size_t i = 0; i < count; ++i) elements.append(i ? "," : "").append(element);
    return parse_message_line(R"({"jsonrpc":"2.0","id":7,"method":"m","params":{"a":[)" + elements + "]}}");
  };
  // With MAX_JSON_VALUES - 6 elements the total is exactly MAX_JSON_VALUES; one element more is
  // refused whether it is an object, a number or a string.
  ASSERT_TRUE(std::holds_alternative<IncomingMessage>(with_elements(MAX_JSON_VALUES - 6, "{}")));
  for (std::string_view element : {"{}", "1", "\"\""}) {
    auto refused = with_elements(MAX_JSON_VALUES - 5, element);
    ASSERT_TRUE(std::holds_alternative<MalformedLine>(refused)) << element;
    EXPECT_EQ(std::get<MalformedLine>(refused).error, invalid_request());
    EXPECT_EQ(std::get<MalformedLine>(refused).id, "7");
  }
  // A broken text stays a parse error however many values come before the fault.
  std::string broken = R"({"jsonrpc":"2.0","id":7,"method":"m","params":{"a":[)";
  // Twice the limit of numbers, then a trailing comma and no closing bracket: counting values must
  // not turn this syntax error into an invalid request.
  for (std::size_t i = 0; i < 2 * MAX_JSON_VALUES; ++i) broken += "1,";
  auto not_json = parse_message_line(broken + "}}");
  ASSERT_TRUE(std::holds_alternative<MalformedLine>(not_json));
  EXPECT_EQ(std::get<MalformedLine>(not_json).error.code, PARSE_ERROR);
}

TEST(ParseMessageLine, NulByteIsNotTheEndOfTheLine) {
  using namespace std::string_literals;
  // A NUL byte after the message, at its end or inside a string makes the line a parse error, so
  // the line is not cut short at the NUL.
  for (const std::string& line : {R"({"jsonrpc":"2.0","id":1,"method":"ping"})"s + '\0' + "junk",
                                  R"({"jsonrpc":"2.0","id":1,"method":"ping"})"s + '\0',
                                  R"({"jsonrpc":"2.0","id":1,"method":"pi)"s + '\0' + R"(ng"})"}) {
    auto parsed = parse_message_line(line);
    ASSERT_TRUE(std::holds_alternative<MalformedLine>(parsed));
    EXPECT_EQ(std::get<MalformedLine>(parsed).error.code, PARSE_ERROR);
  }
}
