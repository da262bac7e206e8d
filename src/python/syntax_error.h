#pragma once
// A syntax or lexical error of Python source, with the byte range it concerns.
// Errors are collected in a list; the tokenizer and the parser go on behind them.
#include <cstdint>
#include <string_view>

namespace python {

enum class SyntaxErrorKind : std::uint8_t {
  // Lexical errors.
  InvalidUtf8,
  NullByte,
  InvalidCharacter,
  InvalidNumber,
  UnterminatedString,
  UnterminatedTripleQuotedString,
  UnterminatedFString,
  FStringSingleClosingBrace,
  FStringExpectingClosingBrace,
  BadLineContinuation,
  UnindentMismatch,
  InconsistentTabs,
  InvalidEscape,
  NonAsciiInBytes,
  // Grammar errors.
  InvalidSyntax,
  UnexpectedIndent,
  ExpectedIndent,
  UnclosedBracket,
  UnmatchedBracket,
  InvalidTarget,
  MixedBytesAndText,
  TooDeeplyNested,
};

struct SyntaxError {
  SyntaxErrorKind kind = SyntaxErrorKind::InvalidSyntax;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

std::string_view syntax_error_text(SyntaxErrorKind kind);

}  // namespace python
