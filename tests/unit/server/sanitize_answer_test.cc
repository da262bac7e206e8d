/*
 * Tests sanitize_answer, which takes a JSON object and returns a copy in which every ASCII
 * case-insensitive occurrence of the secret in keys and strings becomes "[redacted]", texts over
 * the byte limit are cut on a UTF-8 boundary and marked, a top-level "truncated" flag is set when
 * anything was cut, and values nested too deep are replaced. redact_secret is compared with a
 * quadratic reference on random inputs and timed on megabyte texts.
 */
#include "server/sanitize_answer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <random>

using nlohmann::json;

namespace {

const std::string TOKEN = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string UPPER_TOKEN = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
const std::string MIXED_TOKEN = "0123456789AbCdEf0123456789aBcDeF0123456789ABcdef0123456789abCDEF";

// A failure fails the current test but still returns null JSON, so the caller's comparisons run.
json sanitized(json value, std::uint64_t limit = 1024, std::string_view secret = TOKEN) {
  auto result = sanitize_answer(std::move(value), secret, limit);
  EXPECT_TRUE(result.has_value()) << result.error().text();
  return result ? *result : json();
}

// Leftmost, non-overlapping, ASCII case-insensitive replacement, written the
// obvious quadratic way.
std::string reference_redact(const std::string& text, const std::string& secret) {
  // An empty secret would match at every position without advancing, so the text is returned
  // unchanged.
  if (secret.empty()) return text;
  auto lower = [](std::string s) {
    // Lower-casing ASCII keeps every byte in place, so positions found in the lowered copy index
    // the original text.
    for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return s;
  };
  const std::string low_text = lower(text), low_secret = lower(secret);
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t found = low_text.find(low_secret, at);
    if (found == std::string::npos) break;
    out += text.substr(at, found - at) + "[redacted]";
    // Skipping the whole secret keeps matches from overlapping: "aaa" with "aa" gives one match
    // and a leftover "a".
    at = found + secret.size();
  }
  return out + text.substr(at);
}

json nested_arrays(int count, json inner) {
  // Each pass wraps the value in one more array: count 2 with 7 gives [[7]].
  for (int i = 0; i < count; ++i) inner = json::array({std::move(inner)});
  return inner;
}

}  // namespace

TEST(RedactSecret, ReplacesEveryLetterCaseAndKeepsTheRest) {
  EXPECT_EQ(redact_secret("Key=" + UPPER_TOKEN + " End", TOKEN), "Key=[redacted] End");
  EXPECT_EQ(redact_secret(MIXED_TOKEN, TOKEN), "[redacted]");
  EXPECT_EQ(redact_secret(TOKEN + TOKEN, UPPER_TOKEN), "[redacted][redacted]");
  EXPECT_EQ(redact_secret("aAaA", "aa"), "[redacted][redacted]");
  EXPECT_EQ(redact_secret("aaa", "aa"), "[redacted]a");
  EXPECT_EQ(redact_secret("nothing here", ""), "nothing here");
  EXPECT_EQ(redact_secret("\xC3\x84"
                          "Bc",
                          "\xC3\xA4"
                          "bc"),
            "\xC3\x84"
            "Bc");  // only ASCII letters fold
}

TEST(RedactSecret, AgreesWithTheStraightforwardSearch) {
  // Small alphabets make many partial matches, which is where a search that
  // falls back wrongly goes astray.
  std::mt19937 random(7);
  const std::string alphabet = "abAB";
  auto make = [&](std::size_t length) {
    std::string s;
    for (std::size_t i = 0; i < length; ++i) s.push_back(alphabet[random() % alphabet.size()]);
    return s;
  };
  // The fixed seed 7 makes every run draw the same 3000 cases, with secrets of 1 to 6 bytes and
  // texts of 0 to 39.
  for (int round = 0; round < 3000; ++round) {
    const std::string secret = make(1 + random() % 6);
    const std::string text = make(random() % 40);
    ASSERT_EQ(redact_secret(text, secret), reference_redact(text, secret)) << text << " / " << secret;
  }
}

TEST(SanitizeAnswer, RedactsValuesAndKeysAnywhere) {
  json answer = {{"a", {{"deep", json::array({"x" + MIXED_TOKEN + "Y", 3, nullptr})}}},
                 {"Prefix" + UPPER_TOKEN, "v"},
                 {TOKEN, true}};
  const json clean = sanitized(answer);
  EXPECT_EQ(clean, (json{{"a", {{"deep", json::array({"x[redacted]Y", 3, nullptr})}}},
                         {"Prefix[redacted]", "v"},
                         {"[redacted]", true}}));
  // "abcdef" occurs in TOKEN, so finding it anywhere in the dump would mean a key or value escaped
  // redaction.
  EXPECT_EQ(clean.dump().find("abcdef"), std::string::npos);
}

TEST(SanitizeAnswer, LaterKeyWinsWhenKeysCollideAfterRedaction) {
  // "[redacted]" sorts before both; the upper-case token sorts first, so the
  // lower-case one comes later and wins.
  const json clean = sanitized(json{{UPPER_TOKEN, 1}, {TOKEN, 2}});
  EXPECT_EQ(clean, (json{{"[redacted]", 2}}));
}

TEST(SanitizeAnswer, EmptySecretRedactsNothing) {
  EXPECT_EQ(sanitized(json{{"t", TOKEN}}, 1024, ""), (json{{"t", TOKEN}}));
}

TEST(SanitizeAnswer, TruncatesTextsOverTheLimit) {
  const std::uint64_t limit = 1024;
  const std::string exact(limit, 'x');
  EXPECT_EQ(sanitized(json{{"t", exact}}, limit), (json{{"t", exact}}));

  const json cut = sanitized(json{{"t", exact + "y"}, {"truncated", false}}, limit);
  // 1025 bytes exceed 1024, so 1013 bytes of text plus the 11-byte "[truncated]" make exactly
  // 1024.
  EXPECT_EQ(cut["t"], std::string(limit - 11, 'x') + "[truncated]");
  // The flag replaces the false the answer already had.
  EXPECT_EQ(cut["truncated"], true);

  const json key_cut = sanitized(json{{exact + "k", 1}}, limit);
  // An over-long key is cut the same way, and the flag is added when the answer had none.
  EXPECT_EQ(key_cut, (json{{std::string(limit - 11, 'x') + "[truncated]", 1}, {"truncated", true}}));
}

TEST(SanitizeAnswer, CutsOnACharacterBoundary) {
  const std::uint64_t limit = 1024;
  // A four-byte character straddles the cut at limit - 11.
  for (std::size_t before : {limit - 11, limit - 12, limit - 13, limit - 14}) {
    const std::string text = std::string(before, 'a') + "\xF0\x9F\x98\x80" + std::string(100, 'b');
    const std::string result = sanitized(json{{"t", text}}, limit)["t"];
    const std::size_t kept = std::min<std::size_t>(before, limit - 11);
    // The character is kept only if it ends by byte 1013; with before = 1010 it would end at 1014,
    // so the cut falls before it and the result is 1021 bytes, and in all four cases it is
    // dropped.
    EXPECT_EQ(result, std::string(kept, 'a') + (before + 4 <= limit - 11 ? "\xF0\x9F\x98\x80" : "") + "[truncated]")
        << before;
    EXPECT_LE(result.size(), limit);
  }
}

TEST(SanitizeAnswer, ReplacesValuesBelowDepth64) {
  const json kept = sanitized(json{{"m", nested_arrays(63, 7)}});
  EXPECT_EQ(kept, (json{{"m", nested_arrays(63, 7)}}));
  const json replaced = sanitized(json{{"m", nested_arrays(64, 7)}});
  // 63 wrapping arrays are kept whole; with one more, the innermost value becomes the marker.
  EXPECT_EQ(replaced, (json{{"m", nested_arrays(64, "[nested too deep]")}}));
  // Nothing below the limit is looked at: a long text there sets no flag.
  const json deep_text = sanitized(json{{"m", nested_arrays(70, std::string(5000, 'x'))}});
  EXPECT_FALSE(deep_text.contains("truncated"));
}

TEST(SanitizeAnswer, SurvivesHostileNesting) {
  const std::string text = std::string(200000, '[') + std::string(200000, ']');
  // Built without an initializer list, whose copy would recurse.
  json answer = json::object();
  answer["m"] = json::parse(text);
  const json clean = sanitized(std::move(answer));
  // The 64 arrays kept dump as 128 bracket bytes, and everything below them is replaced by the
  // quoted marker.
  EXPECT_EQ(clean["m"].dump().size(), 64 * 2 + std::string("\"[nested too deep]\"").size());
}

TEST(SanitizeAnswer, RefusesAnythingButAnObject) {
  for (const json& value : {json::array({1}), json("text"), json(nullptr), json(3)}) {
    auto result = sanitize_answer(value, TOKEN, 1024);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "the payload must be a JSON object");
  }
}

TEST(SanitizeAnswer, ReportsALimitBelowTheMarkerOnlyWhenCutting) {
  // A 10-byte text fits a 10-byte limit, so nothing is cut and no error arises although the marker
  // is 11 bytes.
  EXPECT_TRUE(sanitize_answer(json{{"t", "0123456789"}}, "", 10).has_value());
  // One byte more needs a cut, which the marker cannot fit.
  auto result = sanitize_answer(json{{"t", "01234567890"}}, "", 10);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(),
            "cannot bound the output: a limit of 10 bytes is smaller than the truncation marker");
}

TEST(SanitizeAnswer, IsLinearOnMegabyteTexts) {
  // The worst case for a naive search: every position matches all but the
  // last byte of a long secret.
  const std::string secret = std::string(65535, 'a') + "b";
  const std::string text(1 << 20, 'A');
  // The processor time of this thread: unlike the wall clock it does not grow
  // when other processes load the machine.
  const auto thread_cpu = [] {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  const auto start = thread_cpu();
  // The 4 MiB limit keeps both texts uncut; "t" has no 'b', so nothing matches, and in "u" the
  // only 'b' is the secret's last byte, so the single case-folded match starts right after the 1
  // MiB of 'A'.
  const json clean = sanitized(json{{"t", text}, {"u", text + secret}}, 4 << 20, secret);
  const auto elapsed = thread_cpu() - start;
  EXPECT_EQ(clean["t"], text);
  EXPECT_EQ(clean["u"], text + "[redacted]");
  EXPECT_LT(elapsed, std::chrono::seconds(3));
}
