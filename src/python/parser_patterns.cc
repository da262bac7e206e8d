// Patterns of `case` clauses.
#include <tuple>

#include "python/parser_impl.h"

namespace python {

// patterns: open_sequence_pattern | pattern
// open_sequence_pattern: maybe_star_pattern ',' maybe_sequence_pattern?
// Accepts more: a lone star pattern (`case *a:`).
Node* Parser::parse_case_patterns() {
  const std::uint32_t start = tok().start;
  Node* first = parse_star_or_pattern();
  if (!at(TokenKind::Comma)) return first;
  auto* sequence = make<MatchSequence>(start);
  const std::size_t from = mark();
  push(first);
  if (eat(TokenKind::Comma)) {
    parse_comma_list([this] { push(parse_star_or_pattern()); },
                     [this] { return at(TokenKind::Colon) || at_keyword(KeywordKind::If); });
  }
  sequence->patterns = take<Node>(from);
  return finish(sequence);
}

// maybe_star_pattern: star_pattern | pattern
// star_pattern: '*' pattern_capture_target | '*' wildcard_pattern
Node* Parser::parse_star_or_pattern() {
  if (!at(TokenKind::Star)) return parse_pattern();
  auto* star = make<MatchStar>(tok().start);
  advance();
  if (at_keyword(KeywordKind::Underscore)) {
    advance();
  } else {
    star->name = parse_identifier();
  }
  return finish(star);
}

// pattern: as_pattern | or_pattern
// as_pattern: or_pattern 'as' pattern_capture_target
// or_pattern: '|'.closed_pattern+
// Accepts more: `_` as the name after `as`.
Node* Parser::parse_pattern() {
  const std::uint32_t start = tok().start;
  Node* pattern = parse_closed_pattern();
  if (at(TokenKind::VerticalBar)) {
    auto* alternatives = make<MatchOr>(start);
    const std::size_t from = mark();
    push(pattern);
    ProgressGuard progress;
    while (eat(TokenKind::VerticalBar)) {
      progress.check(progress_position());
      push(parse_closed_pattern());
    }
    alternatives->patterns = take<Node>(from);
    pattern = finish(alternatives);
  }
  if (eat_keyword(KeywordKind::As)) {
    auto* capture = make<MatchAs>(start);
    capture->pattern = pattern;
    capture->name = parse_identifier();
    pattern = finish(capture);
  }
  return pattern;
}

// closed_pattern:
//     | literal_pattern
//     | capture_pattern
//     | wildcard_pattern
//     | value_pattern
//     | group_pattern
//     | sequence_pattern
//     | mapping_pattern
//     | class_pattern
// group_pattern: '(' pattern ')'
// sequence_pattern: '[' maybe_sequence_pattern? ']' | '(' open_sequence_pattern? ')'
// literal_pattern: ... | 'None' | 'True' | 'False'
// Accepts more: a star pattern as a group (`(*a)`).
Node* Parser::parse_closed_pattern() {
  const Token& token = tok();
  const std::uint32_t start = token.start;
  switch (token.kind) {
    case TokenKind::Number:
    case TokenKind::Minus:
    case TokenKind::String:
    case TokenKind::FStringStart:
    case TokenKind::TStringStart: {
      auto* value = make<MatchValue>(start);
      value->value = parse_literal_pattern_value();
      return finish(value);
    }
    case TokenKind::LeftParen: {
      advance();
      NestingGuard guard(*this);
      if (eat(TokenKind::RightParen)) return finish(make<MatchSequence>(start));
      Node* first = parse_star_or_pattern();
      if (!at(TokenKind::Comma)) {
        expect(TokenKind::RightParen);
        return first;  // a group: the pattern itself
      }
      auto* sequence = make<MatchSequence>(start);
      const std::size_t from = mark();
      push(first);
      if (eat(TokenKind::Comma)) {
        parse_comma_list([this] { push(parse_star_or_pattern()); }, [this] { return at(TokenKind::RightParen); });
      }
      sequence->patterns = take<Node>(from);
      expect(TokenKind::RightParen);
      return finish(sequence);
    }
    case TokenKind::LeftBracket: {
      advance();
      NestingGuard guard(*this);
      return parse_sequence_pattern(TokenKind::RightBracket, start);
    }
    case TokenKind::LeftBrace: return parse_mapping_pattern();
    case TokenKind::Name:
      switch (token.keyword) {
        case KeywordKind::None:
        case KeywordKind::True:
        case KeywordKind::False: {
          auto* singleton = make<MatchSingleton>(start);
          singleton->value = token.keyword == KeywordKind::None   ? ConstantKind::None
                             : token.keyword == KeywordKind::True ? ConstantKind::True
                                                                  : ConstantKind::False;
          advance();
          return finish(singleton);
        }
        default: return parse_name_or_class_pattern();
      }
    default: fail(); return placeholder();
  }
}

// maybe_sequence_pattern: ','.maybe_star_pattern+ ','?
// up to `closer`, then the closer; the caller has read the opening bracket.
Node* Parser::parse_sequence_pattern(TokenKind closer, std::uint32_t start) {
  auto* sequence = make<MatchSequence>(start);
  const std::size_t from = mark();
  parse_comma_list([this] { push(parse_star_or_pattern()); }, [&] { return at(closer) || at(TokenKind::EndOfInput); });
  sequence->patterns = take<Node>(from);
  expect(closer);
  return finish(sequence);
}

// literal_pattern and literal_expr, but for 'None', 'True' and 'False':
//     | signed_number !('+' | '-')
//     | complex_number
//     | strings
// signed_number: NUMBER | '-' NUMBER
// complex_number: signed_real_number '+' imaginary_number | signed_real_number '-' imaginary_number
// signed_real_number: real_number | '-' real_number
// Accepts more: any numbers in a complex sum (`1 + 2`).
Node* Parser::parse_literal_pattern_value() {
  if (!at(TokenKind::Number) && !at(TokenKind::Minus)) return parse_strings();
  const std::uint32_t start = tok().start;
  Node* value = nullptr;
  if (at(TokenKind::Minus)) {
    auto* negative = make<UnaryOp>(start);
    negative->op = UnaryOperator::USub;
    advance();
    if (!at(TokenKind::Number)) fail();
    negative->operand = parse_number();
    value = finish(negative);
  } else {
    value = parse_number();
  }
  if ((at(TokenKind::Plus) || at(TokenKind::Minus)) && peek(1).kind == TokenKind::Number) {
    auto* sum = make<BinOp>(start);
    sum->left = value;
    sum->op = at(TokenKind::Plus) ? Operator::Add : Operator::Sub;
    advance();
    sum->right = parse_number();
    value = finish(sum);
  }
  return value;
}

// mapping_pattern:
//     | '{' '}'
//     | '{' double_star_pattern ','? '}'
//     | '{' items_pattern ',' double_star_pattern ','? '}'
//     | '{' items_pattern ','? '}'
// items_pattern: ','.key_value_pattern+
// key_value_pattern: (literal_expr | attr) ':' pattern
// double_star_pattern: '**' pattern_capture_target
// Accepts more: a plain name as a key (`{a: 1}`).
Node* Parser::parse_mapping_pattern() {
  auto* mapping = make<MatchMapping>(tok().start);
  advance();  // {
  NestingGuard guard(*this);
  const std::size_t from = mark();
  // `**rest` ends the entries, after an optional comma.
  parse_comma_list(
      [&] {
        if (eat(TokenKind::DoubleStar)) {
          mapping->rest = parse_identifier();
          return;
        }
        // Keys are literals or dotted names (value patterns).
        Node* key = nullptr;
        const std::uint32_t key_start = tok().start;
        if (at(TokenKind::Name) && !is_name(tok())) {
          auto* constant = make<Constant>(key_start);
          const KeywordKind keyword = tok().keyword;
          constant->value_kind = keyword == KeywordKind::None   ? ConstantKind::None
                                 : keyword == KeywordKind::True ? ConstantKind::True
                                                                : ConstantKind::False;
          if (keyword != KeywordKind::None && keyword != KeywordKind::True && keyword != KeywordKind::False) fail();
          advance();
          key = finish(constant);
        } else if (is_name(tok())) {
          key = parse_name(ExprContext::Load);
          ProgressGuard progress;
          while (eat(TokenKind::Dot)) {
            progress.check(progress_position());
            auto* attribute = make<Attribute>(key_start);
            attribute->value = key;
            attribute->attr = parse_identifier();
            key = finish(attribute);
          }
        } else {
          key = parse_literal_pattern_value();
        }
        push(key);
        expect(TokenKind::Colon);
        push(parse_pattern());
      },
      [&] { return at(TokenKind::RightBrace) || at(TokenKind::EndOfInput) || mapping->rest != nullptr; });
  expect(TokenKind::RightBrace);
  std::tie(mapping->keys, mapping->patterns) = take_pairs(from);
  return finish(mapping);
}

// capture_pattern: pattern_capture_target
// pattern_capture_target: !"_" NAME !('.' | '(' | '=')
// wildcard_pattern: "_"
// value_pattern: attr !('.' | '(' | '=')
// attr: name_or_attr '.' NAME
// name_or_attr: attr | NAME
// and the name_or_attr of class_pattern: a capture (`x`), the wildcard (`_`),
// a value (`a.b`) or a class pattern (`C(...)`, `a.C(...)`).
Node* Parser::parse_name_or_class_pattern() {
  const std::uint32_t start = tok().start;
  if (!is_name(tok())) {
    fail();
    return placeholder();
  }
  const bool wildcard = tok().keyword == KeywordKind::Underscore;
  const bool dotted_or_class = peek(1).kind == TokenKind::Dot || peek(1).kind == TokenKind::LeftParen;
  if (!dotted_or_class) {
    auto* capture = make<MatchAs>(start);
    if (wildcard) {
      advance();
    } else {
      capture->name = parse_identifier();
    }
    return finish(capture);
  }
  Node* value = parse_name(ExprContext::Load);
  bool dotted = false;
  ProgressGuard progress;
  while (eat(TokenKind::Dot)) {
    progress.check(progress_position());
    auto* attribute = make<Attribute>(start);
    attribute->value = value;
    attribute->attr = parse_identifier();
    value = finish(attribute);
    dotted = true;
  }
  if (at(TokenKind::LeftParen)) return parse_pattern_arguments(value, start);
  if (!dotted) fail();
  auto* match_value = make<MatchValue>(start);
  match_value->value = value;
  return finish(match_value);
}

// class_pattern:
//     | name_or_attr '(' ')'
//     | name_or_attr '(' positional_patterns ','? ')'
//     | name_or_attr '(' keyword_patterns ','? ')'
//     | name_or_attr '(' positional_patterns ',' keyword_patterns ','? ')'
// positional_patterns: ','.pattern+
// keyword_patterns: ','.keyword_pattern+
// keyword_pattern: NAME '=' pattern
// from '(' on; the caller has read name_or_attr (`cls`). Accepts more:
// patterns in any order (`C(a=1, b)`).
Node* Parser::parse_pattern_arguments(Node* cls, std::uint32_t start) {
  auto* node = make<MatchClass>(start);
  node->cls = cls;
  auto* arguments = make<PatternArguments>(tok().start);
  advance();  // (
  NestingGuard guard(*this);
  const std::size_t from = mark();
  parse_comma_list(
      [&] {
        if (is_name(tok()) && peek(1).kind == TokenKind::Equal) {
          auto* keyword = make<PatternKeyword>(tok().start);
          keyword->attr = parse_identifier();
          advance();  // =
          keyword->pattern = parse_pattern();
          push(finish(keyword));
        } else {
          push(parse_pattern());
        }
      },
      [this] { return at(TokenKind::RightParen) || at(TokenKind::EndOfInput); });
  expect(TokenKind::RightParen);
  std::tie(arguments->patterns, arguments->keywords) = take_positional_and_keywords<PatternKeyword>(from);
  node->arguments = finish(arguments);
  return finish(node);
}

}  // namespace python
