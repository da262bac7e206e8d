/*
 * Tests the hello handshake helpers. hello_request builds the client's opening object.
 * check_hello_answer checks the bridge's reply against the configured application and gives either
 * a HelloInfo or an error. hello_string_field reads a member only when it is a string. The
 * ordering test starts from one valid answer and applies small edits, so each case shows which
 * check fires first when several members are wrong at once.
 */
#include "protocol/hello.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// A complete valid answer; each case below edits a fresh copy of it, so only the changed members
// can cause a refusal.
json good_answer() {
  return json::parse(
      R"({"type":"hello","ok":true,"protocol":1,"app":"gimp","app_version":"2.10","bridge_version":"0.3"})");
}

TEST(Hello, RequestHasTheProtocolTokenAndType) {
  // nlohmann's dump() writes object keys sorted, so the expected text is fixed whatever order
  // hello_request inserts them in.
  EXPECT_EQ(hello_request("abc").dump(), R"({"protocol":1,"token":"abc","type":"hello"})");
}

TEST(Hello, GoodAnswerGivesTheInfoAndExtraMembersAreIgnored) {
  json answer = good_answer();
  answer["extra"] = {{"nested", {1, 2}}};
  // The nested extra member leaves the result unchanged; the HelloInfo fields come from app,
  // app_version and bridge_version of good_answer.
  EXPECT_EQ(check_hello_answer(answer, "gimp"), (HelloInfo{"gimp", "2.10", "0.3"}));
}

TEST(Hello, AnswersAreCheckedInOrder) {
  struct Case {
    std::string_view change;
    std::string_view text;
  };
  // Where one case breaks several members, the expected text names the earliest check: with type
  // removed, ok false and protocol 2 it still reports "not a hello". The order is type, ok,
  // protocol, the string members, then the application match. ok must be the boolean true, so
  // "true" and 1 are refused. protocol must be the integer 1, so 1.0, 1e0 and "1" are refused.
  for (const auto& c : std::initializer_list<Case>{
           {R"({"type":"Hello"})", "the answer is not a hello"},
           {R"({"type":null})", "the answer is not a hello"},
           {R"({"type":null,"ok":false,"protocol":2})", "the answer is not a hello"},
           {R"({"ok":false})", "the bridge refused the hello"},
           {R"({"ok":"true"})", "the bridge refused the hello"},
           {R"({"ok":1})", "the bridge refused the hello"},
           {R"({"ok":null,"protocol":2})", "the bridge refused the hello"},
           {R"({"protocol":1.0})", "the bridge speaks another protocol version"},
           {R"({"protocol":1e0})", "the bridge speaks another protocol version"},
           {R"({"protocol":"1"})", "the bridge speaks another protocol version"},
           {R"({"protocol":2})", "the bridge speaks another protocol version"},
           {R"({"protocol":-1})", "the bridge speaks another protocol version"},
           {R"({"protocol":null,"app":5})", "the bridge speaks another protocol version"},
           {R"({"bridge_version":null,"app":"krita"})", "the hello lacks the application or a version"},
           {R"({"app_version":3})", "the hello lacks the application or a version"},
           {R"({"app":["gimp"]})", "the hello lacks the application or a version"},
           {R"({"app":"krita"})", "the bridge announced another application than the one configured on this port"},
           {R"({"app":"GIMP"})", "the bridge announced another application than the one configured on this port"},
           {R"({"app":"gimp\u0000"})", "the bridge announced another application than the one configured on this port"},
       }) {
    json answer = good_answer();
    const json change = json::parse(c.change);
    for (const auto& [key, value] : change.items()) {
      if (value.is_null()) {  // null removes the member
        answer.erase(key);
      } else {
        answer[key] = value;
      }
    }
    // The configured application is "gimp" and the comparison is exact over all bytes, so "GIMP"
    // and "gimp" followed by a NUL byte both count as another application.
    const auto checked = check_hello_answer(answer, "gimp");
    ASSERT_FALSE(checked) << c.change;
    // Every reason shares the "bridge handshake failed: " prefix; streaming c.change names the
    // failing case in the output.
    EXPECT_EQ(checked.error().text(), "bridge handshake failed: " + std::string(c.text)) << c.change;
  }
}

TEST(Hello, StringFieldOnlyForStrings) {
  // Only a string member yields a value; a number, an explicit null and a missing key all give
  // nullopt alike.
  const json object = json::parse(R"({"s":"x","n":1,"z":null})");
  EXPECT_EQ(hello_string_field(object, "s"), "x");
  EXPECT_EQ(hello_string_field(object, "n"), std::nullopt);
  EXPECT_EQ(hello_string_field(object, "z"), std::nullopt);
  EXPECT_EQ(hello_string_field(object, "absent"), std::nullopt);
}

}  // namespace
