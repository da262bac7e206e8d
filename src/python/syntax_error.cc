/*
 * Maps each kind of syntax error to its message. The returned views point at string literals, so
 * they remain valid for the program's whole run, and every kind has a single fixed text.
 */
#include "python/syntax_error.h"

namespace python {

std::string_view syntax_error_text(SyntaxErrorKind kind) {
  // Every enumerator has a case, so adding a kind without a case here leaves it on the fallback
  // below.
  switch (kind) {
    case SyntaxErrorKind::InvalidUtf8: return "source is not valid UTF-8";
    case SyntaxErrorKind::NullByte: return "source code cannot contain null bytes";
    case SyntaxErrorKind::InvalidCharacter: return "invalid character";
    case SyntaxErrorKind::InvalidNumber: return "invalid number literal";
    case SyntaxErrorKind::UnterminatedString: return "unterminated string literal";
    case SyntaxErrorKind::UnterminatedTripleQuotedString: return "unterminated triple-quoted string literal";
    case SyntaxErrorKind::UnterminatedFString: return "unterminated f-string literal";
    case SyntaxErrorKind::FStringSingleClosingBrace: return "f-string: single '}' is not allowed";
    case SyntaxErrorKind::FStringExpectingClosingBrace: return "f-string: expecting '}'";
    case SyntaxErrorKind::BadLineContinuation: return "unexpected character after line continuation character";
    case SyntaxErrorKind::UnindentMismatch: return "unindent does not match any outer indentation level";
    case SyntaxErrorKind::InconsistentTabs: return "inconsistent use of tabs and spaces in indentation";
    case SyntaxErrorKind::InvalidEscape: return "invalid escape sequence";
    case SyntaxErrorKind::NonAsciiInBytes: return "bytes can only contain ASCII literal characters";
    case SyntaxErrorKind::InvalidSyntax: return "invalid syntax";
    case SyntaxErrorKind::UnexpectedIndent: return "unexpected indent";
    case SyntaxErrorKind::ExpectedIndent: return "expected an indented block";
    case SyntaxErrorKind::UnclosedBracket: return "bracket was never closed";
    case SyntaxErrorKind::UnmatchedBracket: return "closing bracket does not match";
    case SyntaxErrorKind::InvalidTarget: return "cannot assign to or delete this expression";
    case SyntaxErrorKind::MixedBytesAndText: return "cannot mix bytes and nonbytes literals";
    case SyntaxErrorKind::TooDeeplyNested: return "too many nested levels";
  }
  // Reached only for a value outside the enumeration, such as one cast from an out-of-range
  // integer. It gets the generic message.
  return "invalid syntax";
}

}  // namespace python
