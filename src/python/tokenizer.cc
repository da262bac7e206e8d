/*
 * Turns a Python source buffer into tokens, one per call to next(), each carrying byte offsets
 * into the buffer. Indentation is tracked with two parallel stacks of columns (tabs to multiples
 * of eight, and tabs as one column), bracket nesting with paren_depth_, and f-strings and
 * t-strings with a stack of modes: an FString mode while literal text is read, and a Field mode
 * for each open replacement field. Work that cannot fit in one token is queued in pending_dedents_
 * and pending_unindent_error_, and next() drains these before reading more input. Lexical errors
 * are appended to errors_; nearly all of them also come out as Error tokens, and lexing continues
 * behind them.
 */
#include "python/tokenizer.h"

#include <cstring>
#include <limits>
#include <string>

#include "base/utf8.h"
#include "python/identifier.h"

namespace python {
namespace {

// Longer inputs are cut to this length by the constructor, so every start and end offset fits in
// the 32-bit fields of Token and SyntaxError.
constexpr std::size_t MAX_SOURCE_SIZE = std::numeric_limits<std::uint32_t>::max() - 1;
// A tab moves the column to the next multiple of this: from column 3 to 8, from column 8 to 16.
constexpr std::uint32_t TAB_SIZE = 8;

// Digits are accepted because a name never starts here with one: lex_token sends a leading digit
// to lex_number first.
bool is_ascii_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Any base other than 2, 8 or 16 falls back to decimal digits.
bool is_digit_of_base(char c, int base) {
  switch (base) {
    case 2: return c == '0' || c == '1';
    case 8: return c >= '0' && c <= '7';
    case 16: return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    default: return is_digit(c);
  }
}

// Looks up the exact ASCII spelling in a table of hard and soft keywords; the caller never passes
// an empty view, since s[0] is read unchecked.
KeywordKind classify_keyword(std::string_view s) {
  struct Entry {
    std::string_view text;
    KeywordKind kind;
  };
  static constexpr Entry KEYWORDS[] = {
      {"False", KeywordKind::False},
      {"None", KeywordKind::None},
      {"True", KeywordKind::True},
      {"and", KeywordKind::And},
      {"as", KeywordKind::As},
      {"assert", KeywordKind::Assert},
      {"async", KeywordKind::Async},
      {"await", KeywordKind::Await},
      {"break", KeywordKind::Break},
      {"class", KeywordKind::Class},
      {"continue", KeywordKind::Continue},
      {"def", KeywordKind::Def},
      {"del", KeywordKind::Del},
      {"elif", KeywordKind::Elif},
      {"else", KeywordKind::Else},
      {"except", KeywordKind::Except},
      {"finally", KeywordKind::Finally},
      {"for", KeywordKind::For},
      {"from", KeywordKind::From},
      {"global", KeywordKind::Global},
      {"if", KeywordKind::If},
      {"import", KeywordKind::Import},
      {"in", KeywordKind::In},
      {"is", KeywordKind::Is},
      {"lambda", KeywordKind::Lambda},
      {"nonlocal", KeywordKind::Nonlocal},
      {"not", KeywordKind::Not},
      {"or", KeywordKind::Or},
      {"pass", KeywordKind::Pass},
      {"raise", KeywordKind::Raise},
      {"return", KeywordKind::Return},
      {"try", KeywordKind::Try},
      {"while", KeywordKind::While},
      {"with", KeywordKind::With},
      {"yield", KeywordKind::Yield},
      {"match", KeywordKind::Match},
      {"case", KeywordKind::Case},
      {"type", KeywordKind::Type},
      {"_", KeywordKind::Underscore},
  };
  // No keyword is longer than eight characters ("continue", "nonlocal"), so longer names skip the
  // table.
  if (s.size() > 8) return KeywordKind::NotKeyword;
  const char first = s[0];
  // Keywords start only with a lowercase letter from a to y, with F, N or T, or with an
  // underscore; any other first byte cannot match.
  if (!((first >= 'a' && first <= 'y') || first == 'F' || first == 'N' || first == 'T' || first == '_')) {
    return KeywordKind::NotKeyword;
  }
  // Length and first byte are compared before the full text to skip most entries cheaply.
  for (const Entry& entry : KEYWORDS) {
    if (entry.text.size() == s.size() && entry.text[0] == first && entry.text == s) return entry.kind;
  }
  return KeywordKind::NotKeyword;
}

// Letters found in a string prefix; when valid is false the text is an ordinary name, not a
// prefix.
struct StringPrefix {
  bool valid = false;
  bool raw = false;
  bool bytes = false;
  bool format = false;
  bool is_template = false;
};

// The prefixes Python accepts, in any letter case: r u b br rb f fr rf t tr rt.
StringPrefix classify_prefix(std::string_view s) {
  StringPrefix prefix;
  bool unicode = false;
  for (char c : s) {
    // OR-ing with 0x20 folds ASCII uppercase to lowercase ('R' becomes 'r'); non-letters such as
    // '_' match no case.
    switch (c | 0x20) {
      case 'r':
        // A repeated letter, as in "rr", makes the whole text invalid as a prefix.
        if (prefix.raw) return {};
        prefix.raw = true;
        break;
      case 'b':
        if (prefix.bytes) return {};
        prefix.bytes = true;
        break;
      case 'f':
        if (prefix.format) return {};
        prefix.format = true;
        break;
      case 't':
        if (prefix.is_template) return {};
        prefix.is_template = true;
        break;
      case 'u':
        if (unicode) return {};
        unicode = true;
        break;
      default: return {};
    }
  }
  // At most one of b, f, t and u may appear, and u cannot go with r: "Rb" and "fR" are valid,
  // "bf", "ut" and "ur" are not.
  const int kinds = int(prefix.bytes) + int(prefix.format) + int(prefix.is_template) + int(unicode);
  if (kinds > 1 || (unicode && prefix.raw)) return {};
  prefix.valid = true;
  return prefix;
}

}  // namespace

Tokenizer::Tokenizer(std::string_view source)
    : source_(source.data()), size_(source.size() > MAX_SOURCE_SIZE ? MAX_SOURCE_SIZE : source.size()) {
  // A leading UTF-8 byte order mark is skipped, so the first token's offset is 3.
  if (size_ >= 3 && std::memcmp(source_, "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
}

// Every token other than a comment, line end, indentation change or end of input, Error tokens
// included, marks the current logical line as holding tokens; lex_newline and lex_end_of_input use
// this to choose Newline over NonLogicalNewline.
Token Tokenizer::make(TokenKind kind, std::size_t start, std::size_t end, KeywordKind keyword, std::uint8_t flags) {
  switch (kind) {
    case TokenKind::Comment:
    case TokenKind::Newline:
    case TokenKind::NonLogicalNewline:
    case TokenKind::Indent:
    case TokenKind::Dedent:
    case TokenKind::EndOfInput: break;
    default: line_has_tokens_ = true;
  }
  return Token{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end), kind, keyword, flags};
}

// The error is kept in errors_ and also returned as an Error token spanning the same bytes.
Token Tokenizer::error(SyntaxErrorKind kind, std::size_t start, std::size_t end) {
  errors_.push_back(SyntaxError{kind, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)});
  return make(TokenKind::Error, start, end);
}

// ASCII bytes are stepped over one at a time; a zero length from decode_utf8 counts as an invalid
// sequence.
bool Tokenizer::valid_utf8(std::size_t start, std::size_t end) const {
  const char* p = source_ + start;
  const char* stop = source_ + end;
  while (p < stop) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    char32_t code_point = 0;
    const std::size_t length = decode_utf8(p, stop, code_point);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

// The depth recorded by the innermost mode, or 0 outside any f-string; lex_operator never lowers
// paren_depth_ below it.
std::uint32_t Tokenizer::bracket_floor() const { return modes_.empty() ? 0 : modes_.back().depth; }

// Queued work comes first: pending dedents, then the unindent error that follows them, then end of
// input, then f-string text, then indentation, then an ordinary token.
Token Tokenizer::next() {
  if (pending_dedents_ > 0) {
    --pending_dedents_;
    return make(TokenKind::Dedent, pos_, pos_);
  }
  // lex_indentation sets this together with the dedents, so the error is returned only after the
  // last queued Dedent.
  if (pending_unindent_error_) {
    pending_unindent_error_ = false;
    return error(SyntaxErrorKind::UnindentMismatch, pos_, pos_);
  }
  if (done_) return make(TokenKind::EndOfInput, size_, size_);
  // The top mode being an FString means literal text comes next; a Field in its format spec also
  // reads text, while a Field outside its spec reads an ordinary expression through lex_token.
  if (!modes_.empty()) {
    const Mode& mode = modes_.back();
    if (mode.kind == Mode::Kind::FString) return lex_fstring_text(false);
    if (mode.in_format_spec) return lex_fstring_text(true);
  }
  // Cleared before measuring, so indentation is checked once per line even when lex_indentation
  // yields no token.
  if (at_line_start_) {
    at_line_start_ = false;
    Token token;
    if (lex_indentation(token)) return token;
  }
  return lex_token();
}

// Measures the indentation of a new logical line (tabs to multiples of 8, and
// once more counting a tab as one column to catch inconsistent use of tabs).
// Lines holding only white space or a comment do not count.
bool Tokenizer::lex_indentation(Token& token) {
  const std::size_t line_start = pos_;
  std::uint32_t column = 0;
  std::uint32_t alt_column = 0;
  std::size_t p = pos_;
  for (; p < size_; ++p) {
    const char c = source_[p];
    if (c == ' ') {
      ++column, ++alt_column;
    } else if (c == '\t') {
      // Form feed above resets both columns; spaces add one to each; a tab rounds column up to the
      // next multiple of 8 but adds one to alt_column.
      column = (column / TAB_SIZE + 1) * TAB_SIZE;
      ++alt_column;
    } else if (c == '\f') {
      column = alt_column = 0;
    } else {
      break;
    }
  }
  pos_ = p;
  const char c = at(p);
  // Blank, comment-only and continuation-only lines leave the stacks untouched; pos_ has already
  // moved past their leading white space.
  if (p >= size_ || c == '#' || c == '\n' || c == '\r' || (c == '\\' && (at(p + 1) == '\n' || at(p + 1) == '\r'))) {
    return false;
  }
  // The same column as the current level is still an error when the tab-as-one count differs, e.g.
  // eight spaces (alt 8) against one tab (alt 1).
  if (column == indents_.back()) {
    if (alt_column != alt_indents_.back()) {
      token = error(SyntaxErrorKind::InconsistentTabs, line_start, p);
      return true;
    }
    return false;
  }
  // A deeper line must also be deeper when tabs count as one; one tab (column 8, alt 1) under four
  // spaces (alt 4) fails this.
  if (column > indents_.back()) {
    if (alt_column <= alt_indents_.back()) {
      token = error(SyntaxErrorKind::InconsistentTabs, line_start, p);
      return true;
    }
    indents_.push_back(column);
    alt_indents_.push_back(alt_column);
    token = make(TokenKind::Indent, line_start, p);
    return true;
  }
  // Pops every level deeper than the line while keeping the bottom entry; with levels [0, 4, 8] a
  // line at column 4 pops once, at column 2 it pops twice.
  std::uint32_t dedents = 0;
  while (indents_.size() > 1 && column < indents_.back()) {
    indents_.pop_back();
    alt_indents_.pop_back();
    ++dedents;
  }
  // Landing between two levels, as column 2 does with [0, 4, 8], queues an unindent error to
  // follow the dedents.
  if (column != indents_.back()) {
    pending_unindent_error_ = true;
  } else if (alt_column != alt_indents_.back()) {
    // Recorded without an Error token so that the Dedent below still comes out.
    errors_.push_back(SyntaxError{SyntaxErrorKind::InconsistentTabs, static_cast<std::uint32_t>(line_start),
                                  static_cast<std::uint32_t>(p)});
  }
  // One Dedent is returned now and the rest are queued for next().
  pending_dedents_ = dedents - 1;
  token = make(TokenKind::Dedent, p, p);
  return true;
}

Token Tokenizer::lex_token() {
  // White space and line continuations between tokens.
  for (;;) {
    const char c = at(pos_);
    if (pos_ < size_ && (c == ' ' || c == '\t' || c == '\f')) {
      ++pos_;
    } else if (c == '\\' && pos_ < size_) {
      const char n = at(pos_ + 1);
      if (n == '\n') {
        pos_ += 2;
      } else if (n == '\r') {
        pos_ += at(pos_ + 2) == '\n' ? 3 : 2;
      } else {
        // Any other byte after a backslash gives an error that consumes only the backslash.
        const std::size_t start = pos_++;
        return error(SyntaxErrorKind::BadLineContinuation, start, pos_);
      }
    } else {
      break;
    }
  }
  if (pos_ >= size_) return lex_end_of_input();
  const std::size_t start = pos_;
  const char c = source_[pos_];
  switch (c) {
    case '\n':
    case '\r': return lex_newline(start);
    case '#': return lex_comment(start);
    case '"':
    case '\'': return lex_string(start, start, false, false, false);
    case '.':
      // A dot followed by a digit starts a number such as .5; otherwise it is "." or "...".
      if (is_digit(at(pos_ + 1))) return lex_number(start);
      return lex_operator(start);
    // A NUL byte is consumed alone as an error so that lexing moves on.
    case '\0': ++pos_; return error(SyntaxErrorKind::NullByte, start, pos_);
    default: break;
  }
  if (is_digit(c)) return lex_number(start);
  // Any byte at or above 0x80 is tried as part of a name; lex_name_or_string decides whether it is
  // valid.
  if (is_ascii_name_char(c) || static_cast<unsigned char>(c) >= 0x80) return lex_name_or_string(start);
  if (!modes_.empty()) {
    // Inside a replacement field: `}` and `:` at the field's own bracket depth
    // end the expression.
    Mode& field = modes_.back();
    // Only at the field's own depth do these end the expression: in f"{a[1:2]}" the colon sits
    // inside brackets and stays a slice colon, and "!=" and ":=" still reach lex_operator.
    if (paren_depth_ == field.depth) {
      if (c == '}') {
        ++pos_;
        --paren_depth_;
        modes_.pop_back();
        return make(TokenKind::RightBrace, start, pos_);
      }
      if (c == ':') {
        ++pos_;
        field.in_format_spec = true;
        return make(TokenKind::Colon, start, pos_);
      }
    }
  }
  return lex_operator(start);
}

Token Tokenizer::lex_end_of_input() {
  pos_ = size_;
  // An unterminated f-string drops all modes, from index 0, before anything else is emitted.
  if (!modes_.empty()) return abandon_fstring(0, SyntaxErrorKind::UnterminatedFString, size_);
  // A final Newline is added only when the last line had tokens and no bracket is open.
  if (line_has_tokens_ && paren_depth_ == 0) {
    line_has_tokens_ = false;
    return make(TokenKind::Newline, size_, size_);
  }
  if (indents_.size() > 1) {
    // All levels are closed at once: with [0, 4, 8] one Dedent is returned now and one is queued.
    pending_dedents_ = static_cast<std::uint32_t>(indents_.size() - 2);
    indents_.erase(indents_.begin() + 1, indents_.end());
    alt_indents_.erase(alt_indents_.begin() + 1, alt_indents_.end());
    return make(TokenKind::Dedent, size_, size_);
  }
  // From here next() returns EndOfInput on every call.
  done_ = true;
  return make(TokenKind::EndOfInput, size_, size_);
}

Token Tokenizer::lex_newline(std::size_t start) {
  // "\r\n" is consumed as one line end.
  pos_ += (source_[start] == '\r' && at(start + 1) == '\n') ? 2 : 1;
  // Only outside brackets and f-strings does a line end finish a logical line and trigger
  // indentation on the next line; a line with no tokens ends with NonLogicalNewline.
  if (paren_depth_ == 0 && modes_.empty()) {
    at_line_start_ = true;
    const bool logical = line_has_tokens_;
    line_has_tokens_ = false;
    return make(logical ? TokenKind::Newline : TokenKind::NonLogicalNewline, start, pos_);
  }
  // Inside brackets line_has_tokens_ is kept, so tokens on earlier lines still count for the
  // Newline that ends the statement.
  return make(TokenKind::NonLogicalNewline, start, pos_);
}

// The comment runs to the line end, which it does not include, and leaves line_has_tokens_ as it
// was.
Token Tokenizer::lex_comment(std::size_t start) {
  std::size_t p = start;
  bool ascii = true;
  while (p < size_ && source_[p] != '\n' && source_[p] != '\r') {
    ascii &= static_cast<unsigned char>(source_[p]) < 0x80;
    ++p;
  }
  pos_ = p;
  // UTF-8 is checked only when a non-ASCII byte was seen.
  if (!ascii && !valid_utf8(start, p)) return error(SyntaxErrorKind::InvalidUtf8, start, p);
  return make(TokenKind::Comment, start, p);
}

Token Tokenizer::lex_name_or_string(std::size_t start) {
  std::size_t p = start;
  bool non_ascii = false;
  // Takes ASCII name bytes and any well-formed UTF-8 sequence; a malformed sequence ends the name.
  while (p < size_) {
    const char c = source_[p];
    if (is_ascii_name_char(c)) {
      ++p;
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      char32_t code_point = 0;
      const std::size_t length = decode_utf8(source_ + p, source_ + size_, code_point);
      if (length == 0) break;
      non_ascii = true;
      p += length;
    } else {
      break;
    }
  }
  // A malformed first byte is consumed on its own as an InvalidUtf8 error, so lexing always
  // advances.
  if (p == start) {
    pos_ = start + 1;
    return error(SyntaxErrorKind::InvalidUtf8, start, pos_);
  }
  pos_ = p;
  const std::string_view text(source_ + start, p - start);
  // A name of one or two ASCII letters right before a quote may be a string prefix: rb"x" becomes
  // one string token starting at r, while abc"x" stays a name followed by a string.
  if (!non_ascii && text.size() <= 2 && (at(p) == '"' || at(p) == '\'')) {
    const StringPrefix prefix = classify_prefix(text);
    if (prefix.valid) return lex_string(start, p, prefix.raw, prefix.format, prefix.is_template);
  }
  if (non_ascii) {
    // The check runs on the normalized text, but the token's span keeps the raw bytes and no
    // keyword is looked up.
    const auto normalized = nfkc_normalize(text);
    if (!normalized || !is_identifier_text(*normalized)) return error(SyntaxErrorKind::InvalidCharacter, start, p);
    return make(TokenKind::Name, start, p, KeywordKind::NotKeyword, TOKEN_NON_ASCII);
  }
  return make(TokenKind::Name, start, p, classify_keyword(text));
}

// start is where the token begins (the prefix, if any) and quote_pos is the opening quote; raw
// matters only for f-strings and t-strings here.
Token Tokenizer::lex_string(std::size_t start, std::size_t quote_pos, bool raw, bool is_format, bool is_template) {
  const char quote = source_[quote_pos];
  const bool triple = at(quote_pos + 1) == quote && at(quote_pos + 2) == quote;
  std::size_t p = quote_pos + (triple ? 3 : 1);
  // For f-strings and t-strings only the opening token is made; the FString mode records the outer
  // bracket depth, which is restored when the string ends.
  if (is_format || is_template) {
    Mode mode;
    mode.kind = Mode::Kind::FString;
    mode.quote = quote;
    mode.triple = triple;
    mode.raw = raw;
    mode.is_template = is_template;
    mode.outer_depth = paren_depth_;
    modes_.push_back(mode);
    pos_ = p;
    return make(is_template ? TokenKind::TStringStart : TokenKind::FStringStart, start, p);
  }
  bool ascii = true;
  for (;;) {
    if (p >= size_) {
      pos_ = size_;
      return error(triple ? SyntaxErrorKind::UnterminatedTripleQuotedString : SyntaxErrorKind::UnterminatedString,
                   start, size_);
    }
    const char c = source_[p];
    // In a triple-quoted string one or two quotes do not close it: """a""b""" ends only at the
    // final three.
    if (c == quote) {
      if (!triple) {
        ++p;
        break;
      }
      if (at(p + 1) == quote && at(p + 2) == quote) {
        p += 3;
        break;
      }
      ++p;
    } else if (c == '\\') {
      ++p;
      if (p < size_) p += (source_[p] == '\r' && at(p + 1) == '\n') ? 2 : 1;
    } else if ((c == '\n' || c == '\r') && !triple) {
      pos_ = p;
      return error(SyntaxErrorKind::UnterminatedString, start, p);
    } else {
      ascii &= static_cast<unsigned char>(c) < 0x80;
      ++p;
    }
  }
  if (p > size_) p = size_;
  pos_ = p;
  // Validation runs only when a non-ASCII byte was seen, over the quoted part without the prefix.
  if (!ascii && !valid_utf8(quote_pos, p)) return error(SyntaxErrorKind::InvalidUtf8, start, p);
  return make(TokenKind::String, start, p);
}

Token Tokenizer::lex_number(std::size_t start) {
  std::size_t p = start;
  // Digits of one base with single underscores between them; when
  // `leading_underscore` the first digit may follow an underscore (0x_1).
  auto scan_digits = [&](int base, bool leading_underscore) {
    // Used for prefixed integers so that 0x_ff is accepted.
    if (leading_underscore && at(p) == '_' && is_digit_of_base(at(p + 1), base)) ++p;
    if (!is_digit_of_base(at(p), base)) return false;
    ++p;
    for (;;) {
      if (is_digit_of_base(at(p), base)) {
        ++p;
      } else if (at(p) == '_' && is_digit_of_base(at(p + 1), base)) {
        p += 2;
      } else {
        return true;
      }
    }
  };
  // Folds the second byte to lowercase, so 0X, 0O and 0B are accepted too.
  const char marker = static_cast<char>(at(p + 1) | 0x20);
  if (at(p) == '0' && (marker == 'x' || marker == 'o' || marker == 'b')) {
    const int base = marker == 'x' ? 16 : marker == 'o' ? 8 : 2;
    p += 2;
    const bool ok = scan_digits(base, true);
    pos_ = p;
    // A prefix with no digit after it, such as 0x, is an InvalidNumber error covering the prefix.
    if (!ok) return error(SyntaxErrorKind::InvalidNumber, start, p);
    return make(TokenKind::Number, start, p);
  }
  bool integer = true;
  // Numbers entered with a leading dot have no integer part to scan.
  if (at(p) != '.') scan_digits(10, false);
  const std::size_t integer_end = p;
  if (at(p) == '.') {
    integer = false;
    ++p;
    if (is_digit(at(p))) scan_digits(10, false);
  }
  // An exponent is taken only when a digit follows the optional sign; in 1e the number is 1 and e
  // is lexed as a name.
  if ((at(p) | 0x20) == 'e') {
    std::size_t q = p + 1;
    if (at(q) == '+' || at(q) == '-') ++q;
    if (is_digit(at(q))) {
      integer = false;
      p = q;
      scan_digits(10, false);
    }
  }
  if ((at(p) | 0x20) == 'j') {
    integer = false;
    ++p;
  }
  pos_ = p;
  // Checks only the integer part of plain integers: 00 and 0_0 pass, 007 fails, while 01.5, 0e5
  // and 09j are not integers and pass.
  if (integer && source_[start] == '0') {
    // Leading zeros are allowed only in zero itself.
    for (std::size_t i = start; i < integer_end; ++i) {
      if (source_[i] != '0' && source_[i] != '_') return error(SyntaxErrorKind::InvalidNumber, start, p);
    }
  }
  return make(TokenKind::Number, start, p);
}

// Takes the longest operator at start, up to three bytes, and keeps the bracket depth.
Token Tokenizer::lex_operator(std::size_t start) {
  const char c = source_[start];
  const char c1 = at(start + 1);
  const char c2 = at(start + 2);
  TokenKind kind = TokenKind::Error;
  std::size_t length = 1;
  // Chooses the two-byte kind when the next byte is `second`, else the one-byte kind.
  auto pick = [&](TokenKind one, char second, TokenKind two) {
    if (c1 == second) {
      kind = two;
      length = 2;
    } else {
      kind = one;
    }
  };
  switch (c) {
    case '(': kind = TokenKind::LeftParen; break;
    case ')': kind = TokenKind::RightParen; break;
    case '[': kind = TokenKind::LeftBracket; break;
    case ']': kind = TokenKind::RightBracket; break;
    case '{': kind = TokenKind::LeftBrace; break;
    case '}': kind = TokenKind::RightBrace; break;
    case ',': kind = TokenKind::Comma; break;
    case ';': kind = TokenKind::Semicolon; break;
    case '~': kind = TokenKind::Tilde; break;
    case ':': pick(TokenKind::Colon, '=', TokenKind::ColonEqual); break;
    case '+': pick(TokenKind::Plus, '=', TokenKind::PlusEqual); break;
    case '%': pick(TokenKind::Percent, '=', TokenKind::PercentEqual); break;
    case '&': pick(TokenKind::Ampersand, '=', TokenKind::AmpersandEqual); break;
    case '|': pick(TokenKind::VerticalBar, '=', TokenKind::VerticalBarEqual); break;
    case '^': pick(TokenKind::Circumflex, '=', TokenKind::CircumflexEqual); break;
    case '@': pick(TokenKind::At, '=', TokenKind::AtEqual); break;
    case '=': pick(TokenKind::Equal, '=', TokenKind::EqualEqual); break;
    // A lone "!" is its own token for the conversion in f-strings; "!=" is NotEqual.
    case '!': pick(TokenKind::Exclamation, '=', TokenKind::NotEqual); break;
    case '-':
      // "->" is tested before "-=" and "-".
      if (c1 == '>') {
        kind = TokenKind::RightArrow, length = 2;
      } else {
        pick(TokenKind::Minus, '=', TokenKind::MinusEqual);
      }
      break;
    case '*':
      if (c1 == '*') {
        kind = c2 == '=' ? TokenKind::DoubleStarEqual : TokenKind::DoubleStar;
        length = c2 == '=' ? 3 : 2;
      } else {
        pick(TokenKind::Star, '=', TokenKind::StarEqual);
      }
      break;
    case '/':
      if (c1 == '/') {
        kind = c2 == '=' ? TokenKind::DoubleSlashEqual : TokenKind::DoubleSlash;
        length = c2 == '=' ? 3 : 2;
      } else {
        pick(TokenKind::Slash, '=', TokenKind::SlashEqual);
      }
      break;
    case '<':
      if (c1 == '<') {
        kind = c2 == '=' ? TokenKind::LeftShiftEqual : TokenKind::LeftShift;
        length = c2 == '=' ? 3 : 2;
      } else {
        pick(TokenKind::Less, '=', TokenKind::LessEqual);
      }
      break;
    case '>':
      if (c1 == '>') {
        kind = c2 == '=' ? TokenKind::RightShiftEqual : TokenKind::RightShift;
        length = c2 == '=' ? 3 : 2;
      } else {
        pick(TokenKind::Greater, '=', TokenKind::GreaterEqual);
      }
      break;
    case '.':
      if (c1 == '.' && c2 == '.') {
        kind = TokenKind::Ellipsis, length = 3;
      } else {
        kind = TokenKind::Dot;
      }
      break;
    default: break;
  }
  pos_ = start + length;
  // A byte that starts no operator, such as '$' or '?', is consumed alone as an InvalidCharacter
  // error.
  if (kind == TokenKind::Error) return error(SyntaxErrorKind::InvalidCharacter, start, pos_);
  if (is_opening_bracket(kind)) {
    ++paren_depth_;
  } else if (is_closing_bracket(kind) && paren_depth_ > bracket_floor()) {
    --paren_depth_;
  }
  return make(kind, start, pos_);
}

// Ends an f-string that cannot be completed (end of line or of input): its
// modes are dropped and the brackets it opened no longer count.
Token Tokenizer::abandon_fstring(std::uint32_t fstring_index, SyntaxErrorKind kind, std::size_t at_offset) {
  // The f-string at fstring_index and every mode above it are dropped; the error is zero-width at
  // at_offset.
  paren_depth_ = modes_[fstring_index].outer_depth;
  modes_.resize(fstring_index);
  return error(kind, at_offset, at_offset);
}

// Literal text of an f-string (or of a format specification inside one), up to
// the next replacement field, closing brace or closing quote.
Token Tokenizer::lex_fstring_text(bool in_format_spec) {
  // Inside a format spec the top mode is the field, which names its f-string; otherwise the top
  // mode is the f-string itself.
  const std::uint32_t fstring_index =
      in_format_spec ? modes_.back().fstring_index : static_cast<std::uint32_t>(modes_.size() - 1);
  // Copied by value because modes_ is resized, pushed or popped below, which would invalidate a
  // reference into it.
  const Mode fstring = modes_[fstring_index];
  const TokenKind middle = fstring.is_template ? TokenKind::TStringMiddle : TokenKind::FStringMiddle;
  const std::size_t start = pos_;
  std::size_t p = pos_;
  // Ends the pending text at p; this text is always checked for UTF-8.
  auto emit_middle = [&]() {
    pos_ = p;
    if (!valid_utf8(start, p)) return error(SyntaxErrorKind::InvalidUtf8, start, p);
    return make(middle, start, p);
  };
  while (p < size_) {
    const char c = source_[p];
    if (c == fstring.quote && (!fstring.triple || (at(p + 1) == c && at(p + 2) == c))) {
      // Pending text is returned first; the next call starts on the quote and handles it.
      if (p > start) return emit_middle();
      if (in_format_spec) {
        // The string ends inside a replacement field: close the fields.
        paren_depth_ = fstring.outer_depth;
        modes_.resize(fstring_index + 1);
        return error(SyntaxErrorKind::FStringExpectingClosingBrace, p, p);
      }
      pos_ = p + (fstring.triple ? 3 : 1);
      paren_depth_ = fstring.outer_depth;
      modes_.pop_back();
      return make(fstring.is_template ? TokenKind::TStringEnd : TokenKind::FStringEnd, p, pos_);
    }
    // A line end in a single-quoted f-string abandons it, leaving pos_ on the line end for
    // lex_token.
    if ((c == '\n' || c == '\r') && !fstring.triple) {
      if (p > start) return emit_middle();
      pos_ = p;
      return abandon_fstring(fstring_index, SyntaxErrorKind::UnterminatedFString, p);
    }
    if (c == '{') {
      // A doubled brace in literal text is an escaped brace and stays in the text; inside a format
      // spec each brace is structural.
      if (!in_format_spec && at(p + 1) == '{') {
        p += 2;
        continue;
      }
      if (p > start) return emit_middle();
      // Opens a replacement field one bracket deeper; the field's depth marks where its "}" and
      // ":" count, and a "{" inside a format spec opens a nested field, as in {x:{width}}.
      pos_ = p + 1;
      ++paren_depth_;
      Mode field;
      field.kind = Mode::Kind::Field;
      field.depth = paren_depth_;
      field.fstring_index = fstring_index;
      modes_.push_back(field);
      return make(TokenKind::LeftBrace, p, pos_);
    }
    if (c == '}') {
      // Same escaping for "}}" outside a format spec.
      if (!in_format_spec && at(p + 1) == '}') {
        p += 2;
        continue;
      }
      if (p > start) return emit_middle();
      pos_ = p + 1;
      // Inside a format spec a single "}" closes the field.
      if (in_format_spec) {
        --paren_depth_;
        modes_.pop_back();
        return make(TokenKind::RightBrace, p, pos_);
      }
      // A single "}" in literal text is consumed as an error.
      return error(SyntaxErrorKind::FStringSingleClosingBrace, p, pos_);
    }
    if (c == '\\') {
      ++p;
      if (p >= size_) break;
      const char n = source_[p];
      // A backslash never hides the brace of a replacement field.
      if (n == '{' || n == '}') continue;
      // In non-raw strings \N{...} is skipped up to its "}", stopping early at the quote or a line
      // end.
      if (!fstring.raw && n == 'N' && at(p + 1) == '{') {
        // A named escape \N{...}: its braces are not a replacement field.
        p += 2;
        while (p < size_ && source_[p] != '}' && source_[p] != fstring.quote && source_[p] != '\n' &&
               source_[p] != '\r') {
          ++p;
        }
        if (at(p) == '}') ++p;
        continue;
      }
      // Any other escaped byte, or a "\r\n" pair, is skipped, so an escaped quote does not close
      // the string.
      p += (n == '\r' && at(p + 1) == '\n') ? 2 : 1;
      continue;
    }
    ++p;
  }
  // On running out of input, pending text is returned first, then the f-string is abandoned at the
  // end.
  if (p > size_) p = size_;
  if (p > start) return emit_middle();
  pos_ = size_;
  return abandon_fstring(fstring_index, SyntaxErrorKind::UnterminatedFString, size_);
}

// Operators and delimiters are shown by their spelling, other kinds by their enumerator name.
std::string_view token_kind_name(TokenKind kind) {
  switch (kind) {
    case TokenKind::EndOfInput: return "EndOfInput";
    case TokenKind::Name: return "Name";
    case TokenKind::Number: return "Number";
    case TokenKind::String: return "String";
    case TokenKind::FStringStart: return "FStringStart";
    case TokenKind::FStringMiddle: return "FStringMiddle";
    case TokenKind::FStringEnd: return "FStringEnd";
    case TokenKind::TStringStart: return "TStringStart";
    case TokenKind::TStringMiddle: return "TStringMiddle";
    case TokenKind::TStringEnd: return "TStringEnd";
    case TokenKind::Comment: return "Comment";
    case TokenKind::Newline: return "Newline";
    case TokenKind::NonLogicalNewline: return "NonLogicalNewline";
    case TokenKind::Indent: return "Indent";
    case TokenKind::Dedent: return "Dedent";
    case TokenKind::Error: return "Error";
    case TokenKind::LeftParen: return "(";
    case TokenKind::RightParen: return ")";
    case TokenKind::LeftBracket: return "[";
    case TokenKind::RightBracket: return "]";
    case TokenKind::LeftBrace: return "{";
    case TokenKind::RightBrace: return "}";
    case TokenKind::Colon: return ":";
    case TokenKind::Comma: return ",";
    case TokenKind::Semicolon: return ";";
    case TokenKind::Plus: return "+";
    case TokenKind::Minus: return "-";
    case TokenKind::Star: return "*";
    case TokenKind::Slash: return "/";
    case TokenKind::VerticalBar: return "|";
    case TokenKind::Ampersand: return "&";
    case TokenKind::Less: return "<";
    case TokenKind::Greater: return ">";
    case TokenKind::Equal: return "=";
    case TokenKind::Dot: return ".";
    case TokenKind::Percent: return "%";
    case TokenKind::EqualEqual: return "==";
    case TokenKind::NotEqual: return "!=";
    case TokenKind::LessEqual: return "<=";
    case TokenKind::GreaterEqual: return ">=";
    case TokenKind::Tilde: return "~";
    case TokenKind::Circumflex: return "^";
    case TokenKind::LeftShift: return "<<";
    case TokenKind::RightShift: return ">>";
    case TokenKind::DoubleStar: return "**";
    case TokenKind::PlusEqual: return "+=";
    case TokenKind::MinusEqual: return "-=";
    case TokenKind::StarEqual: return "*=";
    case TokenKind::SlashEqual: return "/=";
    case TokenKind::PercentEqual: return "%=";
    case TokenKind::AmpersandEqual: return "&=";
    case TokenKind::VerticalBarEqual: return "|=";
    case TokenKind::CircumflexEqual: return "^=";
    case TokenKind::LeftShiftEqual: return "<<=";
    case TokenKind::RightShiftEqual: return ">>=";
    case TokenKind::DoubleStarEqual: return "**=";
    case TokenKind::DoubleSlash: return "//";
    case TokenKind::DoubleSlashEqual: return "//=";
    case TokenKind::At: return "@";
    case TokenKind::AtEqual: return "@=";
    case TokenKind::RightArrow: return "->";
    case TokenKind::Ellipsis: return "...";
    case TokenKind::ColonEqual: return ":=";
    case TokenKind::Exclamation: return "!";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

}  // namespace python
