/*
 * Tests for Tokenizer. Each case drains next() until EndOfInput, then compares the rendered token
 * stream, the reported error kinds, or counts of bracket and indentation tokens. render() drops
 * comments and non-logical newlines unless with_trivia is set, so most expected strings show only
 * logical tokens.
 */
#include "python/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace python {
namespace {

// Renders the token stream compactly: operators by their spelling, other
// tokens by kind, names, numbers and middles with their text.
std::string render(std::string_view source, bool with_trivia = false) {
  Tokenizer tokenizer(source);
  std::string out;
  // The cap of 100000 tokens ends the loop if EndOfInput never comes, so a stuck tokenizer fails
  // the comparison instead of hanging the test.
  for (int guard = 0; guard < 100000; ++guard) {
    const Token token = tokenizer.next();
    if (!with_trivia && (token.kind == TokenKind::Comment || token.kind == TokenKind::NonLogicalNewline)) continue;
    if (!out.empty()) out += ' ';
    // Kinds without text render as token_kind_name alone, which for operators is their spelling,
    // e.g. "x = 1\n" gives "Name(x) = Number(1) Newline EndOfInput".
    out += token_kind_name(token.kind);
    switch (token.kind) {
      case TokenKind::Name:
      case TokenKind::Number:
      case TokenKind::String:
      case TokenKind::FStringMiddle:
      case TokenKind::TStringMiddle:
      case TokenKind::Comment:
        out += '(';
        // The text is the raw source slice, so escapes and doubled braces appear as written, as in
        // FStringMiddle({{x}}).
        out += source.substr(token.start, token.end - token.start);
        out += ')';
        break;
      default: break;
    }
    // EndOfInput is appended before the break, so every rendering ends with it.
    if (token.kind == TokenKind::EndOfInput) break;
  }
  return out;
}

std::vector<SyntaxErrorKind> errors_of(std::string_view source) {
  Tokenizer tokenizer(source);
  // Unlike render(), this loop has no cap and relies on next() reaching EndOfInput. errors() is
  // read only after the whole stream.
  while (tokenizer.next().kind != TokenKind::EndOfInput) {
  }
  std::vector<SyntaxErrorKind> kinds;
  for (const SyntaxError& error : tokenizer.errors()) kinds.push_back(error.kind);
  return kinds;
}

struct Case {
  std::string_view source;
  std::string_view tokens;
};

TEST(Tokenizer, TokenStreams) {
  // A source ending without a newline still gets Newline, and "1if" splits into a number and a
  // name. In "f'{x:=5}'" the colon opens the format spec, so "=5" is middle text rather than a :=
  // operator. A leading byte order mark yields no token.
  const Case cases[] = {
      {"", "EndOfInput"},
      {"x = 1\n", "Name(x) = Number(1) Newline EndOfInput"},
      {"x", "Name(x) Newline EndOfInput"},
      {"if x:\n    y\nz\n", "Name(if) Name(x) : Newline Indent Name(y) Newline Dedent Name(z) Newline EndOfInput"},
      {"if a:\n  if b:\n    c\n",
       "Name(if) Name(a) : Newline Indent Name(if) Name(b) : Newline Indent Name(c) Newline "
       "Dedent Dedent EndOfInput"},
      // Blank and comment-only lines do not change the indentation.
      {"if a:\n\n  # c\n  b\n", "Name(if) Name(a) : Newline Indent Name(b) Newline Dedent EndOfInput"},
      // Inside brackets line ends are not logical.
      {"f(a,\n  b)\n", "Name(f) ( Name(a) , Name(b) ) Newline EndOfInput"},
      {"a = \\\n  b\n", "Name(a) = Name(b) Newline EndOfInput"},
      {"x = 'a(b' # (c\n", "Name(x) = String('a(b') Newline EndOfInput"},
      {"b'x' rb\"\\\"\" '''a\nb'''", "String(b'x') String(rb\"\\\"\") String('''a\nb''') Newline EndOfInput"},
      {"0x_1F 0o7 0b1 1_000 1.5e-3 .5 1. 3j 1if x else 2",
       "Number(0x_1F) Number(0o7) Number(0b1) Number(1_000) Number(1.5e-3) Number(.5) Number(1.) Number(3j) "
       "Number(1) Name(if) Name(x) Name(else) Number(2) Newline EndOfInput"},
      {"a**=b//=c>>=d->e...:=!=",
       "Name(a) **= Name(b) //= Name(c) >>= Name(d) -> Name(e) ... := != Newline EndOfInput"},
      {"f'a{x!r:>{w}}b'",
       "FStringStart FStringMiddle(a) { Name(x) ! Name(r) : FStringMiddle(>) { Name(w) } } FStringMiddle(b) "
       "FStringEnd Newline EndOfInput"},
      {"f'{{x}}'", "FStringStart FStringMiddle({{x}}) FStringEnd Newline EndOfInput"},
      // PEP 701: the same quote inside a replacement field, nested f-strings.
      {"f\"{\"a\" + f\"{b}\"}\"",
       "FStringStart { String(\"a\") + FStringStart { Name(b) } FStringEnd } FStringEnd Newline EndOfInput"},
      {"f'{x=}' f'{a[1:2]}'",
       "FStringStart { Name(x) = } FStringEnd FStringStart { Name(a) [ Number(1) : Number(2) ] } FStringEnd Newline "
       "EndOfInput"},
      {"f'{x:=5}'", "FStringStart { Name(x) : FStringMiddle(=5) } FStringEnd Newline EndOfInput"},
      {"f'\\N{DASH}{x}'", "FStringStart FStringMiddle(\\N{DASH}) { Name(x) } FStringEnd Newline EndOfInput"},
      {"t'a{b}'", "TStringStart TStringMiddle(a) { Name(b) } TStringEnd Newline EndOfInput"},
      {"rf'\\{x}'", "FStringStart FStringMiddle(\\) { Name(x) } FStringEnd Newline EndOfInput"},
      {"\xEF\xBB\xBFx", "Name(x) Newline EndOfInput"},
      {"caf\xC3\xA9 = 1", "Name(caf\xC3\xA9) = Number(1) Newline EndOfInput"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.source), c.tokens) << c.source;
}

TEST(Tokenizer, TriviaTokensAreYielded) {
  // A comment-only line gives Comment then NonLogicalNewline. A trailing comment comes before the
  // logical Newline, and the blank last line adds one more NonLogicalNewline.
  EXPECT_EQ(render("# a\nx  # b\n\n", true),
            "Comment(# a) NonLogicalNewline Name(x) Comment(# b) Newline NonLogicalNewline EndOfInput");
}

TEST(Tokenizer, KeywordsAreRecognisedOnAsciiSpellingOnly) {
  Tokenizer ascii("if match");
  EXPECT_EQ(ascii.next().keyword, KeywordKind::If);
  EXPECT_EQ(ascii.next().keyword, KeywordKind::Match);
  // Full-width "if" normalises to "if" but is a name, as in Python.
  Tokenizer wide("\xEF\xBD\x89\xEF\xBD\x86");
  const Token token = wide.next();
  EXPECT_EQ(token.kind, TokenKind::Name);
  EXPECT_EQ(token.keyword, KeywordKind::NotKeyword);
  // Only the TOKEN_NON_ASCII bit is tested, so other flags may be set.
  EXPECT_EQ(token.flags & TOKEN_NON_ASCII, TOKEN_NON_ASCII);
}

TEST(Tokenizer, LexicalErrorsAreReportedAndSkipped) {
  struct ErrorCase {
    std::string_view source;
    SyntaxErrorKind error;
  };
  // Only the first reported error of each row is compared, so a row may produce further errors
  // after it.
  const ErrorCase cases[] = {
      {"x = 'abc\ny = 1\n", SyntaxErrorKind::UnterminatedString},
      {"x = '''abc", SyntaxErrorKind::UnterminatedTripleQuotedString},
      {"x = f'abc{y\n", SyntaxErrorKind::UnterminatedFString},
      {"x = f'abc", SyntaxErrorKind::UnterminatedFString},
      {"x = f'a}b'", SyntaxErrorKind::FStringSingleClosingBrace},
      {"x = f'{a:b'", SyntaxErrorKind::FStringExpectingClosingBrace},
      {"x = 1 $ 2", SyntaxErrorKind::InvalidCharacter},
      {"x = \xE2\x82\xAC", SyntaxErrorKind::InvalidCharacter},
      {std::string_view("x = \0", 5), SyntaxErrorKind::NullByte},
      {"x = '\xFF'", SyntaxErrorKind::InvalidUtf8},
      {"x = \xC0\x80", SyntaxErrorKind::InvalidUtf8},
      {"# \xED\xA0\x80\n", SyntaxErrorKind::InvalidUtf8},
      {"x = 0x", SyntaxErrorKind::InvalidNumber},
      {"x = 012", SyntaxErrorKind::InvalidNumber},
      {"x = 1 \\ 2", SyntaxErrorKind::BadLineContinuation},
      {"if x:\n    a\n  b\n", SyntaxErrorKind::UnindentMismatch},
      {"if x:\n        a\n\tb\n", SyntaxErrorKind::InconsistentTabs},
  };
  for (const ErrorCase& c : cases) {
    const auto errors = errors_of(c.source);
    ASSERT_FALSE(errors.empty()) << c.source;
    EXPECT_EQ(errors.front(), c.error) << c.source;
  }
  // "012" above is refused while "00", "0_0", "0e1", "09.5" and "0j" pass, so the leading-zero
  // error is limited to integers with a nonzero digit after the zero.
  EXPECT_TRUE(errors_of("x = 00 + 0_0 + 0.5 + 0e1 + 09.5 + 0j\n").empty());
  EXPECT_TRUE(errors_of("if x:\n\ta\n\tb\n").empty());
  // Behind the error the stream goes on.
  EXPECT_EQ(render("a $ b"), "Name(a) Error Name(b) Newline EndOfInput");
  EXPECT_EQ(render("x = 'ab\ny"), "Name(x) = Error Newline Name(y) Newline EndOfInput");
}

TEST(Tokenizer, BracketsInCommentsAndStringTextAreNotTokens) {
  auto count_brackets = [](std::string_view source) {
    Tokenizer tokenizer(source);
    int count = 0;
    for (Token token = tokenizer.next(); token.kind != TokenKind::EndOfInput; token = tokenizer.next()) {
      // A bool adds as 0 or 1. In "f'({x})'" the parentheses are string text and only the two
      // field braces count. "f'{x:{y}}'" counts the outer and nested field braces, 4.
      count += is_opening_bracket(token.kind) || is_closing_bracket(token.kind);
    }
    return count;
  };
  EXPECT_EQ(count_brackets("# ((((\n'(['\n\"\"\"{{\"\"\"\nf'(({{x}}'\n"), 0);
  EXPECT_EQ(count_brackets("f'({x})'"), 2);
  EXPECT_EQ(count_brackets("f'{x:{y}}'"), 4);
}

TEST(Tokenizer, DedentsCloseEveryLevelAtEndOfInput) {
  std::string source;
  for (int i = 0; i < 50; ++i) source += std::string(i, ' ') + "if x:\n";
  source += std::string(50, ' ') + "pass";
  Tokenizer tokenizer(source);
  int indents = 0;
  int dedents = 0;
  for (Token token = tokenizer.next(); token.kind != TokenKind::EndOfInput; token = tokenizer.next()) {
    indents += token.kind == TokenKind::Indent;
    dedents += token.kind == TokenKind::Dedent;
  }
  EXPECT_EQ(indents, 50);
  EXPECT_EQ(dedents, 50);
  EXPECT_TRUE(tokenizer.errors().empty());
}

}  // namespace
}  // namespace python
