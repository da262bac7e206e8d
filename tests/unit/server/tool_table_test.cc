/*
 * Tests ToolTable, which holds the server's tools by name with each one's description, input
 * schema and handler; a handler decodes the JSON arguments into a parameter struct and then awaits
 * the tool body. Echo bodies stand in for the real ones so results show what was decoded, and
 * decoding errors, including how an unexpected value is described, are pinned word for word.
 */
#include "server/tool_table.h"

#include <gtest/gtest.h>

#include "runtime/runtime.h"

namespace {

using nlohmann::json;

asio::awaitable<std::string> echo_get_state(GetStateParams params) { co_return "state of " + params.target_app; }

asio::awaitable<std::string> echo_execute_script(ExecuteScriptParams params) {
  co_return params.target_app + " runs " + params.script_content;
}

// Every tool of the server, each around an echoing body.
ToolTable echo_tools() { return ToolTable({get_state_tool(echo_get_state), execute_script_tool(echo_execute_script)}); }

template <typename T>
std::string error_of(const std::expected<T, std::string>& decoded) {
  // A successful decode has no error text, so a placeholder is compared instead and a test
  // expecting an error fails showing it.
  return decoded ? "<decoded>" : decoded.error();
}

ToolCallResult call(const ToolTable& table, const std::string& name, json arguments) {
  // Each call gets its own runtime, which runs the handler's coroutine until it finishes.
  auto runtime = Runtime::create();
  EXPECT_TRUE(runtime.has_value());
  const ToolEntry* entry = table.find(name);
  EXPECT_NE(entry, nullptr);
  auto result = (*runtime)->run_until_complete(entry->handler(std::move(arguments)));
  EXPECT_TRUE(result.has_value());
  return *result;
}

}  // namespace

TEST(ToolTable, TwoToolsFoundByExactName) {
  ToolTable table = echo_tools();
  ASSERT_EQ(table.entries().size(), 2u);
  // Entries come out sorted by name, though echo_tools lists get_state first.
  EXPECT_EQ(table.entries()[0].name, "execute_script");
  EXPECT_EQ(table.entries()[1].name, "get_state");
  EXPECT_EQ(table.find("get_state"), &table.entries()[1]);
  // Lookup is exact: case, trailing characters and prefixes all miss.
  for (const char* name : {"Get_state", "get_state ", "get", "", "execute_script\n"}) {
    EXPECT_EQ(table.find(name), nullptr) << name;
  }
  // Copies share the schemas.
  ToolTable copy = table;
  EXPECT_EQ(copy.entries()[0].input_schema, table.entries()[0].input_schema);
}

TEST(ToolTable, DescriptionsAndSchemas) {
  // Fixed lengths make any edit to a description show up here.
  EXPECT_EQ(GET_STATE_DESCRIPTION.size(), 258u);
  EXPECT_EQ(EXECUTE_SCRIPT_DESCRIPTION.size(), 421u);
  const json get_state = get_state_params_schema();
  // The dump has its keys sorted, so this one text fixes the whole schema.
  EXPECT_EQ(get_state.dump(),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","additionalProperties":false,)"
            R"("description":"The parameters of `get_state`. Nothing else is accepted.","properties":)"
            R"({"target_app":{"description":"The exact name of an enabled application, or \"hub\".",)"
            R"("type":"string"}},"required":["target_app"],"title":"GetStateParams","type":"object"})");
  const json execute = execute_script_params_schema();
  EXPECT_EQ(execute["description"], "The parameters of `execute_script`. Nothing else is accepted.");
  EXPECT_EQ(execute["required"], json::parse(R"(["target_app","script_content"])"));
  EXPECT_EQ(execute["properties"].dump(),
            R"({"script_content":{"description":"The complete Python script to run.","type":"string"},)"
            R"("target_app":{"description":"The exact name of an enabled application, for example \"gimp\".",)"
            R"("type":"string"}})");
  EXPECT_EQ(execute["title"], "ExecuteScriptParams");
}

TEST(ToolParams, DecodingErrorsInKeyOrder) {
  struct Case {
    std::string arguments;
    std::string error;  // empty: decodes
  };
  // Empty strings decode, null is reported like an empty object, and keys are visited in sorted
  // order with the first problem winning: script_content's type error comes before the missing
  // target_app and the unknown "z", and "a" is reported before the missing script_content.
  const std::vector<Case> execute_cases{
      {R"({"target_app":"gimp","script_content":"x=1"})", ""},
      {R"({"target_app":"","script_content":""})", ""},
      {"null", "missing field `target_app`"},
      {"{}", "missing field `target_app`"},
      {R"({"target_app":"gimp"})", "missing field `script_content`"},
      {R"({"script_content":"x"})", "missing field `target_app`"},
      {R"({"script_content":5,"z":1})", "invalid type: integer `5`, expected a string"},
      {R"({"a":1,"target_app":"gimp"})", "unknown field `a`, expected `target_app` or `script_content`"},
      {R"({"target_app":"gimp","script_content":"x","zz":true})",
       "unknown field `zz`, expected `target_app` or `script_content`"},
      {R"({"target_app":null,"script_content":"x"})", "invalid type: null, expected a string"},
      {"[1]", "invalid type: sequence, expected struct ExecuteScriptParams"},
  };
  for (const Case& c : execute_cases) {
    auto decoded = decode_execute_script_params(json::parse(c.arguments));
    if (c.error.empty())
      EXPECT_TRUE(decoded.has_value()) << c.arguments;
    else
      EXPECT_EQ(error_of(decoded), c.error) << c.arguments;
  }
  // get_state takes only target_app, so script_content is unknown to it.
  EXPECT_EQ(error_of(decode_get_state_params(json::parse(R"({"target_app":"gimp","script_content":"x"})"))),
            "unknown field `script_content`, expected `target_app`");
  EXPECT_EQ(decode_get_state_params(json::parse(R"({"target_app":"hub"})")), GetStateParams{"hub"});
}

TEST(ToolParams, UnexpectedValuesInTheDecodersWording) {
  // The largest 64-bit unsigned value stays an integer; floats always show a fraction or an
  // exponent, are written out up to 1e15 and down to 0.00001 but use the exponent form at 1e16 and
  // 0.000001, and a 30-digit integer, beyond 64 bits, is read as floating point and shown with 17
  // significant digits.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"5", "integer `5`"},
      {"-3", "integer `-3`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.5", "floating point `1.5`"},
      {"5.0", "floating point `5.0`"},
      {"-0.0", "floating point `-0.0`"},
      {"123456.789", "floating point `123456.789`"},
      {"1e15", "floating point `1000000000000000.0`"},
      {"1e16", "floating point `1e16`"},
      {"1.25e20", "floating point `1.25e20`"},
      {"0.0001", "floating point `0.0001`"},
      {"0.00001", "floating point `0.00001`"},
      {"0.000001", "floating point `1e-6`"},
      {"1.5e-7", "floating point `1.5e-7`"},
      {"123456789012345678901234567890", "floating point `1.2345678901234568e29`"},
      {"true", "boolean `true`"},
      {"null", "null"},
      {"[]", "sequence"},
      {"{}", "map"},
      {R"("a\"b\n")", R"(string "a\"b\n")"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(unexpected_value_text(json::parse(value)), text) << value;
}

TEST(ToolTable, HandlersDecodeThenRunTheBody) {
  ToolTable table = echo_tools();
  EXPECT_EQ(call(table, "get_state", json{{"target_app", "gimp"}}), ToolCallResult("state of gimp"));
  EXPECT_EQ(call(table, "execute_script", json{{"target_app", "krita"}, {"script_content", "pass"}}),
            ToolCallResult("krita runs pass"));
  // -32602 is the JSON-RPC code for invalid parameters, and the decoder's message follows a fixed
  // prefix.
  EXPECT_EQ(call(table, "get_state", nullptr),
            ToolCallResult(std::unexpected(RpcError{-32602,
                                                    "failed to deserialize parameters: missing field "
                                                    "`target_app`"})));
}
