// String, bytes, f-string and t-string literals, and implicit concatenation.
#include <algorithm>
#include <utility>

#include "python/parser_impl.h"
#include "python/string_decoder.h"

namespace python {
namespace {

// Token kinds that open a literal which can join an implicit concatenation. `parse_strings` keeps
// looping while this holds, so a new kind of literal token has to be added here to be
// concatenated.
bool is_string_start(TokenKind kind) {
  return kind == TokenKind::String || kind == TokenKind::FStringStart || kind == TokenKind::TStringStart;
}

// Prefix letters, quote length and raw flag of a literal's opening.
struct LiteralOpening {
  std::size_t prefix_length = 0;
  std::size_t quote_length = 1;
  bool raw = false;
  bool bytes = false;
};

// Scans the prefix letters up to the first quote, folding each one to lower case with `| 0x20` so
// that `R` and `B` count as `r` and `b`. Other prefix letters only lengthen the prefix. The quote
// is triple when the next two characters repeat it: `rb'''x'''` gives prefix 2, raw and bytes set,
// and quote length 3. With no quote the prefix spans the whole text and the quote length stays 1.
LiteralOpening literal_opening(std::string_view text) {
  LiteralOpening opening;
  while (opening.prefix_length < text.size() && text[opening.prefix_length] != '"' &&
         text[opening.prefix_length] != '\'') {
    const char c = static_cast<char>(text[opening.prefix_length] | 0x20);
    opening.raw |= c == 'r';
    opening.bytes |= c == 'b';
    ++opening.prefix_length;
  }
  const std::size_t q = opening.prefix_length;
  if (q + 2 < text.size() && text[q + 1] == text[q] && text[q + 2] == text[q]) opening.quote_length = 3;
  return opening;
}

}  // namespace

// strings: (fstring|string|tstring)+
// Adjacent literals are concatenated: a `Constant` when all are plain strings
// or all bytes, a `JoinedStr` when one is an f-string, a `TemplateStr` when one
// is a t-string.
Node* Parser::parse_strings() {
  // `from` marks the scratch list, so `take` later collects only the parts pushed after this
  // point.
  const std::uint32_t start = tok().start;
  const std::size_t from = mark();
  bool any_bytes = false;
  bool any_text = false;
  bool any_format = false;
  bool any_template = false;
  ProgressGuard progress;
  while (is_string_start(kind())) {
    // Each pass consumes at least the literal's first token, so the guard's position always moves.
    progress.check(progress_position());
    if (at(TokenKind::String)) {
      StringLiteral* literal = parse_string_token();
      (literal->is_bytes ? any_bytes : any_text) = true;
      push(literal);
    } else {
      const bool is_template = at(TokenKind::TStringStart);
      (is_template ? any_template : any_format) = true;
      parse_fstring(is_template);
    }
  }
  // The mix is reported over the whole run, from the first literal to the end of the last one. A
  // node is still built and returned.
  if (any_bytes && (any_text || any_format || any_template)) {
    fail_at(SyntaxErrorKind::MixedBytesAndText, start, prev_end_);
  }
  // A single t-string makes the whole run a `TemplateStr`. Parts that came from f-string pieces of
  // the run stay `FormattedValue`s, because each literal's fields follow that literal's own kind.
  if (any_template || any_format) {
    if (any_template) {
      auto* node = make<TemplateStr>(start);
      node->parts = take<Node>(from);
      return finish(node);
    }
    auto* node = make<JoinedStr>(start);
    node->parts = take<Node>(from);
    return finish(node);
  }
  // Only plain strings, or only bytes, are left here, so every pushed part is a `StringLiteral`.
  // If the loop never ran, the result is a `Str` constant with no parts.
  auto* node = make<Constant>(start);
  node->value_kind = any_bytes ? ConstantKind::Bytes : ConstantKind::Str;
  node->parts = take<StringLiteral>(from);
  return finish(node);
}

// string: STRING
StringLiteral* Parser::parse_string_token() {
  const Token& token = tok();
  const std::string_view literal = text(token);
  const LiteralOpening opening = literal_opening(literal);
  // For `rb'''x'''` (9 bytes), the body starts at 2 + 3 = 5 and is 9 - 5 - 3 = 1 byte long, giving
  // `x`. The token has to end with a closing quote of the same length as the opening one.
  const std::size_t body_start = opening.prefix_length + opening.quote_length;
  const std::size_t body_length = literal.size() - body_start - opening.quote_length;
  const std::string_view body = literal.substr(body_start, body_length);
  auto* node = make<StringLiteral>(token.start);
  node->is_bytes = opening.bytes;
  node->is_raw = opening.raw;
  // Braces are not collapsed in plain literals. Offsets that the decoder reports within the body
  // become source offsets by adding the body's start.
  take_decoded(node, decode_string(body, {opening.raw, opening.bytes, false}, arena_),
               token.start + static_cast<std::uint32_t>(body_start));
  advance();
  return finish(node);
}

// FSTRING_MIDDLE of fstring_middle and fstring_format_spec, TSTRING_MIDDLE of
// tstring_middle and tstring_format_spec. Doubled braces stand for one outside
// a format spec (`collapse_braces`).
StringLiteral* Parser::parse_fstring_middle(bool raw, bool collapse_braces) {
  const Token& token = tok();
  auto* node = make<StringLiteral>(token.start);
  node->is_raw = raw;
  // A middle token's text is the body itself, with no prefix or quotes, so the token's start is
  // the base for offsets.
  take_decoded(node, decode_string(text(token), {raw, false, collapse_braces}, arena_), token.start);
  advance();
  return finish(node);
}

// The decoded value of a literal part whose undecoded text starts at
// `body_start` in the source.
void Parser::take_decoded(StringLiteral* node, const DecodedString& decoded, std::uint32_t body_start) {
  // The value is stored even when decoding failed, so the node stays usable. The reported error
  // covers the one byte at the failing escape.
  node->value = decoded.value;
  if (decoded.failed) {
    const std::uint32_t at_offset = body_start + decoded.error_offset;
    fail_at(decoded.error, at_offset, at_offset + 1);
  }
  // Collected across every literal of the parse, with absolute source offsets.
  for (const UnknownCharacterName& name : decoded.unknown_names) {
    unknown_names_.push_back(UnknownCharacterName{body_start + name.start, body_start + name.end});
  }
}

// Sorts the names by start and keeps one entry per start. The list is moved out, which leaves the
// member in an unspecified state, so it should be taken only once.
std::vector<UnknownCharacterName> Parser::take_unknown_names() {
  auto before = [](const UnknownCharacterName& a, const UnknownCharacterName& b) { return a.start < b.start; };
  auto same = [](const UnknownCharacterName& a, const UnknownCharacterName& b) { return a.start == b.start; };
  std::sort(unknown_names_.begin(), unknown_names_.end(), before);
  unknown_names_.erase(std::unique(unknown_names_.begin(), unknown_names_.end(), same), unknown_names_.end());
  return std::move(unknown_names_);
}

// fstring: FSTRING_START fstring_middle* FSTRING_END
// fstring_middle: fstring_replacement_field | FSTRING_MIDDLE
// tstring: TSTRING_START tstring_middle* TSTRING_END
// tstring_middle: tstring_replacement_field | TSTRING_MIDDLE
// The parts are pushed onto the scratch list.
void Parser::parse_fstring(bool is_template) {
  // The raw flag read from the start token applies to every text piece of this literal, including
  // pieces inside nested format specs.
  const bool raw = literal_opening(text(tok())).raw;
  advance();
  ProgressGuard progress;
  for (;;) {
    progress.check(progress_position());
    switch (kind()) {
      case TokenKind::FStringMiddle:
      case TokenKind::TStringMiddle: push(parse_fstring_middle(raw, true)); break;
      case TokenKind::LeftBrace: push(parse_replacement_field(is_template, raw)); break;
      case TokenKind::FStringEnd:
      case TokenKind::TStringEnd: advance(); return;
      // Any other token ends the literal with an error and returns at once, so the loop does not
      // keep spinning on a token it cannot use.
      default: fail(); return;
    }
  }
}

// fstring_replacement_field:
//     | '{' annotated_rhs '='? [fstring_conversion] [fstring_full_format_spec] '}'
// fstring_conversion: "!" NAME
// fstring_full_format_spec: ':' fstring_format_spec*
// fstring_format_spec: FSTRING_MIDDLE | fstring_replacement_field
// and the same rules of tstring_replacement_field.
Node* Parser::parse_replacement_field(bool is_template, bool raw) {
  const std::uint32_t start = tok().start;
  advance();  // {
  NestingGuard guard(*this);
  const std::uint32_t expression_start = tok().start;
  // A bare `yield` expression is accepted inside the braces; otherwise the field holds star
  // expressions.
  Node* value = at_keyword(KeywordKind::Yield) ? parse_yield_expression() : parse_star_expressions();
  // Taken before `=` is eaten, so that for `t"{x + 1=}"` the interpolation text is `x + 1`.
  const std::uint32_t expression_end = prev_end_;
  const bool self_documenting = eat(TokenKind::Equal);
  int conversion = NO_CONVERSION;
  if (eat(TokenKind::Exclamation)) {
    const std::string_view name = is_name(tok()) ? text(tok()) : std::string_view();
    // The conversion is stored as its character code: `!r` gives 114. Any other name, or no name
    // at all, reports an error and leaves `NO_CONVERSION`.
    if (name == "s" || name == "r" || name == "a") {
      conversion = name[0];
      advance();
    } else {
      fail();
    }
  }
  FormatSpec* format_spec = nullptr;
  if (at(TokenKind::Colon)) {
    // The spec starts right after the colon. An empty spec, as in `{x:}`, gets `start == end`.
    format_spec = make<FormatSpec>(tok().end);
    advance();
    const std::size_t from = mark();
    ProgressGuard progress;
    for (;;) {
      progress.check(progress_position());
      if (at(TokenKind::FStringMiddle) || at(TokenKind::TStringMiddle)) {
        // Spec text keeps doubled braces as written. A nested field such as `{x:{w}}` recurses
        // with the same template and raw flags, and its parts are taken into this spec before
        // returning.
        push(parse_fstring_middle(raw, false));
      } else if (at(TokenKind::LeftBrace)) {
        push(parse_replacement_field(is_template, raw));
      } else {
        break;
      }
    }
    format_spec->parts = take<Node>(from);
    format_spec->end = format_spec->parts.empty() ? format_spec->start : prev_end_;
  }
  expect(TokenKind::RightBrace);
  if (is_template) {
    auto* node = make<Interpolation>(start);
    node->value = value;
    // Only t-strings keep the expression's source text, from its first token to the end of its
    // last.
    node->text = source_.substr(expression_start, expression_end - expression_start);
    node->conversion = conversion;
    node->format_spec = format_spec;
    node->self_documenting = self_documenting;
    return finish(node);
  }
  auto* node = make<FormattedValue>(start);
  node->value = value;
  node->conversion = conversion;
  node->format_spec = format_spec;
  node->self_documenting = self_documenting;
  return finish(node);
}

}  // namespace python
