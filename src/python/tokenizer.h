#pragma once
// Tokenizer for Python 3 source in UTF-8 (3.14 grammar: PEP 701 f-strings and
// t-strings included). It yields the whole token stream: comments, logical and
// non-logical line ends, INDENT/DEDENT and one token per operator and bracket.
// Brackets inside comments and inside the text of string literals are not
// bracket tokens; the braces of f-string replacement fields are.
//
// It never stops at a lexical error: it yields an `Error` token, records the
// error and goes on behind it, so every input ends with `EndOfInput` after at
// most a few tokens per byte.
#include <cstdint>
#include <string_view>
#include <vector>

#include "python/syntax_error.h"
#include "python/token.h"

namespace python {

class Tokenizer {
 public:
  // The source must outlive the tokenizer. A leading UTF-8 byte order mark is
  // skipped. Sources above 4 GiB are read up to that size only.
  explicit Tokenizer(std::string_view source);

  // The next token; after `EndOfInput` every call yields `EndOfInput` again.
  Token next();

  // The lexical errors met so far, in source order.
  const std::vector<SyntaxError>& errors() const { return errors_; }

 private:
  struct Mode {
    enum class Kind : std::uint8_t { FString, Field };
    Kind kind = Kind::FString;
    // An f-string or t-string whose literal text is being read.
    char quote = '"';
    bool triple = false;
    bool raw = false;
    bool is_template = false;
    std::uint32_t outer_depth = 0;  // bracket depth outside the string
    // A replacement field: its bracket depth just inside its `{`.
    std::uint32_t depth = 0;
    bool in_format_spec = false;
    std::uint32_t fstring_index = 0;  // the enclosing f-string in `modes_`
  };

  Token make(TokenKind kind, std::size_t start, std::size_t end, KeywordKind keyword = KeywordKind::NotKeyword,
             std::uint8_t flags = 0);
  Token error(SyntaxErrorKind kind, std::size_t start, std::size_t end);
  Token lex_token();
  bool lex_indentation(Token& token);
  Token lex_end_of_input();
  Token lex_newline(std::size_t start);
  Token lex_comment(std::size_t start);
  Token lex_name_or_string(std::size_t start);
  Token lex_string(std::size_t start, std::size_t quote_pos, bool raw, bool is_format, bool is_template);
  Token lex_number(std::size_t start);
  Token lex_operator(std::size_t start);
  Token lex_fstring_text(bool in_format_spec);
  Token abandon_fstring(std::uint32_t fstring_index, SyntaxErrorKind kind, std::size_t at);
  bool valid_utf8(std::size_t start, std::size_t end) const;
  char at(std::size_t i) const { return i < size_ ? source_[i] : '\0'; }
  std::uint32_t bracket_floor() const;

  const char* source_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::uint32_t paren_depth_ = 0;
  bool at_line_start_ = true;
  bool line_has_tokens_ = false;
  bool done_ = false;
  std::uint32_t pending_dedents_ = 0;
  bool pending_unindent_error_ = false;
  std::vector<std::uint32_t> indents_{0};
  std::vector<std::uint32_t> alt_indents_{0};
  std::vector<Mode> modes_;
  std::vector<SyntaxError> errors_;
};

}  // namespace python
