#pragma once
// Tokens of Python source: what the tokenizer yields and the parser reads.
#include <cstdint>
#include <string_view>

namespace python {

enum class TokenKind : std::uint8_t {
  EndOfInput,
  Name,
  Number,
  String,         // a whole string or bytes literal, prefix and quotes included
  FStringStart,   // prefix and opening quote of an f-string
  FStringMiddle,  // literal text of an f-string or of a format specification
  FStringEnd,     // closing quote of an f-string
  TStringStart,
  TStringMiddle,
  TStringEnd,
  Comment,
  Newline,            // end of a logical line
  NonLogicalNewline,  // line end inside brackets, or of a blank or comment-only line
  Indent,
  Dedent,
  Error,  // a lexical error; the tokenizer goes on behind it
  // Operators and delimiters.
  LeftParen,
  RightParen,
  LeftBracket,
  RightBracket,
  LeftBrace,
  RightBrace,
  Colon,
  Comma,
  Semicolon,
  Plus,
  Minus,
  Star,
  Slash,
  VerticalBar,
  Ampersand,
  Less,
  Greater,
  Equal,
  Dot,
  Percent,
  EqualEqual,
  NotEqual,
  LessEqual,
  GreaterEqual,
  Tilde,
  Circumflex,
  LeftShift,
  RightShift,
  DoubleStar,
  PlusEqual,
  MinusEqual,
  StarEqual,
  SlashEqual,
  PercentEqual,
  AmpersandEqual,
  VerticalBarEqual,
  CircumflexEqual,
  LeftShiftEqual,
  RightShiftEqual,
  DoubleStarEqual,
  DoubleSlash,
  DoubleSlashEqual,
  At,
  AtEqual,
  RightArrow,
  Ellipsis,
  ColonEqual,
  Exclamation,  // the `!` before an f-string conversion
};

// Keywords are recognised on the raw ASCII spelling of a name, as Python
// does: a name spelt with other characters is never a keyword.
enum class KeywordKind : std::uint8_t {
  NotKeyword,
  False,
  None,
  True,
  And,
  As,
  Assert,
  Async,
  Await,
  Break,
  Class,
  Continue,
  Def,
  Del,
  Elif,
  Else,
  Except,
  Finally,
  For,
  From,
  Global,
  If,
  Import,
  In,
  Is,
  Lambda,
  Nonlocal,
  Not,
  Or,
  Pass,
  Raise,
  Return,
  Try,
  While,
  With,
  Yield,
  // Soft keywords: names that are keywords only in some places.
  Match,
  Case,
  Type,
  Underscore,
};

inline constexpr bool is_soft_keyword(KeywordKind keyword) { return keyword >= KeywordKind::Match; }

// Token flag: a name holds characters outside ASCII (it needs normalising).
inline constexpr std::uint8_t TOKEN_NON_ASCII = 1;

struct Token {
  std::uint32_t start = 0;  // byte offset of the first byte
  std::uint32_t end = 0;    // byte offset behind the last byte
  TokenKind kind = TokenKind::EndOfInput;
  KeywordKind keyword = KeywordKind::NotKeyword;
  std::uint8_t flags = 0;
};

inline constexpr bool is_opening_bracket(TokenKind kind) {
  return kind == TokenKind::LeftParen || kind == TokenKind::LeftBracket || kind == TokenKind::LeftBrace;
}

inline constexpr bool is_closing_bracket(TokenKind kind) {
  return kind == TokenKind::RightParen || kind == TokenKind::RightBracket || kind == TokenKind::RightBrace;
}

std::string_view token_kind_name(TokenKind kind);

}  // namespace python
