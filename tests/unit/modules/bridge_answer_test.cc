/*
 * Checks the helpers that read a bridge's JSON answer: turning warnings into texts, reducing error
 * details to exactly three string fields, adding a family to a request, and typed member lookups
 * that fall back to an empty string or null.
 */
#include "modules/bridge_answer.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(BridgeAnswer, WarningTextsKeepStringsAndSerialiseTheRest) {
  // Strings keep their text and other values are dumped, with object keys sorted as the expected
  // text shows; anything but an array gives no warnings.
  EXPECT_EQ(warning_texts(json::parse(R"(["w", 5, {"b":[1,null],"a":"x"}, 1.5, true])")),
            (std::vector<std::string>{"w", "5", R"({"a":"x","b":[1,null]})", "1.5", "true"}));
  EXPECT_TRUE(warning_texts(json::parse(R"({"0":"w"})")).empty());
}

TEST(BridgeAnswer, ErrorInfoHasExactlyThreeTexts) {
  // Missing or non-string fields become empty strings and extra members are dropped; a value that
  // is not an object gives the fixed BridgeError info.
  EXPECT_EQ(answer_error_info(json::parse(R"({"type":"ValueError","extra":1})")),
            json::parse(R"({"type":"ValueError","message":"","traceback":""})"));
  EXPECT_EQ(answer_error_info(json::parse(R"({"type":1,"message":"m","traceback":"t"})")),
            json::parse(R"({"type":"","message":"m","traceback":"t"})"));
  const json without_details =
      json::parse(R"({"type":"BridgeError","message":"the bridge reported a failure without details","traceback":""})");
  EXPECT_EQ(answer_error_info(nullptr), without_details);
  EXPECT_EQ(answer_error_info("boom"), without_details);
}

TEST(BridgeAnswer, FamilyOnlyForObjects) {
  json request = {{"type", "state"}};
  add_family(request, "calc");
  // The family is added only to an object; an array is left as it was.
  EXPECT_EQ(request, json::parse(R"({"family":"calc","type":"state"})"));
  json array = json::array();
  add_family(array, "calc");
  EXPECT_EQ(array, json::array());
}

TEST(BridgeAnswer, StringFieldsAndMembers) {
  const json object = json::parse(R"({"s":"x","n":1})");
  EXPECT_EQ(answer_string_field(object, "s"), "x");
  EXPECT_EQ(answer_string_field(object, "n"), "");
  EXPECT_EQ(answer_string_field(object, "absent"), "");
  EXPECT_EQ(answer_member(object, "n"), 1);
  EXPECT_TRUE(answer_member(object, "absent").is_null());
}

}  // namespace
