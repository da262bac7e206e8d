// Expressions, displays, comprehensions and calls.
#include <iterator>
#include <tuple>

#include "python/parser_impl.h"
#include "python/string_decoder.h"

namespace python {
namespace {

// Binary operators from `|` (1) to the multiplicative ones (6).
int binary_precedence(TokenKind kind, Operator& op) {
  switch (kind) {
    case TokenKind::VerticalBar: op = Operator::BitOr; return 1;
    case TokenKind::Circumflex: op = Operator::BitXor; return 2;
    case TokenKind::Ampersand: op = Operator::BitAnd; return 3;
    case TokenKind::LeftShift: op = Operator::LShift; return 4;
    case TokenKind::RightShift: op = Operator::RShift; return 4;
    case TokenKind::Plus: op = Operator::Add; return 5;
    case TokenKind::Minus: op = Operator::Sub; return 5;
    case TokenKind::Star: op = Operator::Mult; return 6;
    case TokenKind::Slash: op = Operator::Div; return 6;
    case TokenKind::DoubleSlash: op = Operator::FloorDiv; return 6;
    case TokenKind::Percent: op = Operator::Mod; return 6;
    case TokenKind::At: op = Operator::MatMult; return 6;
    default: return 0;
  }
}

// The boolean operators, loosest first: each level is a rule of the grammar
// whose operands are the next level.
struct BooleanLevel {
  KeywordKind keyword;
  BoolOperator op;
};
constexpr BooleanLevel BOOLEAN_LEVELS[] = {
    {KeywordKind::Or, BoolOperator::Or},    // disjunction
    {KeywordKind::And, BoolOperator::And},  // conjunction
};

bool prefix_operator(TokenKind kind, UnaryOperator& op) {
  switch (kind) {
    case TokenKind::Minus: op = UnaryOperator::USub; return true;
    case TokenKind::Plus: op = UnaryOperator::UAdd; return true;
    case TokenKind::Tilde: op = UnaryOperator::Invert; return true;
    default: return false;
  }
}

}  // namespace

// star_expressions:
//     | star_expression (',' star_expression)+ [',']
//     | star_expression ','
//     | star_expression
Node* Parser::parse_star_expressions() {
  const std::uint32_t start = tok().start;
  Node* first = parse_star_expression();
  if (!at(TokenKind::Comma)) return first;
  return finish(comma_tuple(
      start, first, [this] { return parse_star_expression(); }, [this] { return !can_start_expression(tok()); }));
}

// star_expression: '*' bitwise_or | expression
Node* Parser::parse_star_expression() {
  if (!at(TokenKind::Star)) return parse_expression();
  auto* starred = make<Starred>(tok().start);
  advance();
  starred->value = parse_binary(1);
  return finish(starred);
}

// star_named_expression: '*' bitwise_or | named_expression
Node* Parser::parse_star_named_expression() {
  if (!at(TokenKind::Star)) return parse_named_expression();
  auto* starred = make<Starred>(tok().start);
  advance();
  starred->value = parse_binary(1);
  return finish(starred);
}

// starred_expression: '*' expression
// in call arguments and subscripts, wider than the '*' bitwise_or of displays.
Node* Parser::parse_starred_expression() {
  auto* starred = make<Starred>(tok().start);
  advance();  // *
  starred->value = parse_expression();
  return finish(starred);
}

// named_expression: assignment_expression | expression !':='
// assignment_expression: NAME ':=' ~ expression
Node* Parser::parse_named_expression() {
  if (!is_name(tok()) || peek(1).kind != TokenKind::ColonEqual) return parse_expression();
  auto* node = make<NamedExpr>(tok().start);
  node->target = parse_name(ExprContext::Store);
  advance();  // :=
  node->value = parse_expression();
  return finish(node);
}

// expression: disjunction 'if' disjunction 'else' expression | disjunction | lambdef
// lambdef: 'lambda' [lambda_params] ':' expression
// `lambda` and conditional expressions nest to the right (`lambda: lambda: x`,
// `a if b else c if d else e`): their heads are collected in a loop and the
// nodes built from the innermost operand outwards, without recursion.
Node* Parser::parse_expression() {
  const std::size_t pending_mark = pending_.size();
  Node* result = nullptr;
  ProgressGuard progress;
  for (;;) {
    progress.check(progress_position());
    const std::uint32_t start = tok().start;
    if (at_keyword(KeywordKind::Lambda)) {
      advance();
      Pending pending{true, start, nullptr, nullptr, nullptr};
      if (!at(TokenKind::Colon)) pending.parameters = parse_parameters(true, tok().start);
      expect(TokenKind::Colon);
      pending_.push_back(pending);
      continue;
    }
    Node* body = parse_disjunction();
    if (at_keyword(KeywordKind::If)) {
      advance();
      Node* test = parse_disjunction();
      expect_keyword(KeywordKind::Else);
      pending_.push_back(Pending{false, start, nullptr, body, test});
      continue;
    }
    result = body;
    break;
  }
  while (pending_.size() > pending_mark) {
    const Pending pending = pending_.back();
    pending_.pop_back();
    if (pending.is_lambda) {
      auto* lambda = make<Lambda>(pending.start);
      lambda->parameters = pending.parameters;
      lambda->body = result;
      result = finish(lambda);
    } else {
      auto* conditional = make<IfExp>(pending.start);
      conditional->body = pending.body;
      conditional->test = pending.test;
      conditional->orelse = result;
      result = finish(conditional);
    }
  }
  return result;
}

// disjunction: conjunction ('or' conjunction)+ | conjunction
// conjunction: inversion ('and' inversion)+ | inversion
// from the level `Level` of `BOOLEAN_LEVELS` on; past the last level, an
// inversion. Each level compiles to a function of its own, as if written out.
template <std::size_t Level>
Node* Parser::parse_boolean() {
  if constexpr (Level == std::size(BOOLEAN_LEVELS)) {
    return parse_inversion();
  } else {
    constexpr BooleanLevel boolean = BOOLEAN_LEVELS[Level];
    const std::uint32_t start = tok().start;
    Node* first = parse_boolean<Level + 1>();
    if (!at_keyword(boolean.keyword)) return first;
    auto* node = make<BoolOp>(start);
    node->op = boolean.op;
    const std::size_t from = mark();
    push(first);
    ProgressGuard progress;
    while (eat_keyword(boolean.keyword)) {
      progress.check(progress_position());
      push(parse_boolean<Level + 1>());
    }
    node->values = take<Node>(from);
    return finish(node);
  }
}

// disjunction, the first boolean level.
Node* Parser::parse_disjunction() { return parse_boolean<0>(); }

// inversion: 'not' inversion | comparison
Node* Parser::parse_inversion() {
  if (!at_keyword(KeywordKind::Not)) return parse_comparison();
  const std::size_t from = keyword_starts_.size();
  ProgressGuard progress;
  while (at_keyword(KeywordKind::Not)) {
    progress.check(progress_position());
    keyword_starts_.push_back(tok().start);
    advance();
  }
  Node* operand = parse_comparison();
  while (keyword_starts_.size() > from) {
    auto* node = make<UnaryOp>(keyword_starts_.back());
    keyword_starts_.pop_back();
    node->op = UnaryOperator::Not;
    node->operand = operand;
    operand = finish(node);
  }
  return operand;
}

// comparison: bitwise_or compare_op_bitwise_or_pair+ | bitwise_or
// compare_op_bitwise_or_pair:
//     | eq_bitwise_or
//     | noteq_bitwise_or
//     | lte_bitwise_or
//     | lt_bitwise_or
//     | gte_bitwise_or
//     | gt_bitwise_or
//     | notin_bitwise_or
//     | in_bitwise_or
//     | isnot_bitwise_or
//     | is_bitwise_or
// eq_bitwise_or: '==' bitwise_or
// notin_bitwise_or: 'not' 'in' bitwise_or
// isnot_bitwise_or: 'is' 'not' bitwise_or
// and so on for '!=', '<=', '<', '>=', '>', 'in' and 'is'.
Node* Parser::parse_comparison() {
  const std::uint32_t start = tok().start;
  Node* left = parse_binary(1);
  const std::size_t ops_mark = comparisons_.size();
  const std::size_t from = mark();
  ProgressGuard progress;
  for (;;) {
    progress.check(progress_position());
    CmpOperator op;
    switch (kind()) {
      case TokenKind::EqualEqual: op = CmpOperator::Eq; break;
      case TokenKind::NotEqual: op = CmpOperator::NotEq; break;
      case TokenKind::Less: op = CmpOperator::Lt; break;
      case TokenKind::LessEqual: op = CmpOperator::LtE; break;
      case TokenKind::Greater: op = CmpOperator::Gt; break;
      case TokenKind::GreaterEqual: op = CmpOperator::GtE; break;
      case TokenKind::Name:
        if (tok().keyword == KeywordKind::In) {
          op = CmpOperator::In;
        } else if (tok().keyword == KeywordKind::Is) {
          op = peek(1).kind == TokenKind::Name && peek(1).keyword == KeywordKind::Not ? CmpOperator::IsNot
                                                                                      : CmpOperator::Is;
        } else if (tok().keyword == KeywordKind::Not && peek(1).kind == TokenKind::Name &&
                   peek(1).keyword == KeywordKind::In) {
          op = CmpOperator::NotIn;
        } else {
          goto done;
        }
        break;
      default: goto done;
    }
    advance();
    if (op == CmpOperator::IsNot || op == CmpOperator::NotIn) advance();
    comparisons_.push_back(op);
    push(parse_binary(1));
  }
done:
  if (comparisons_.size() == ops_mark) return left;
  auto* node = make<Compare>(start);
  node->left = left;
  const std::size_t count = comparisons_.size() - ops_mark;
  CmpOperator* ops = arena_.make_array<CmpOperator>(count);
  for (std::size_t i = 0; i < count; ++i) ops[i] = comparisons_[ops_mark + i];
  comparisons_.resize(ops_mark);
  node->ops = ops;
  node->comparators = take<Node>(from);
  return finish(node);
}

// bitwise_or: bitwise_or '|' bitwise_xor | bitwise_xor
// bitwise_xor: bitwise_xor '^' bitwise_and | bitwise_and
// bitwise_and: bitwise_and '&' shift_expr | shift_expr
// shift_expr: shift_expr '<<' sum | shift_expr '>>' sum | sum
// sum: sum '+' term | sum '-' term | term
// term: term '*' factor | term '/' factor | term '//' factor | term '%' factor | term '@' factor | factor
// from the level `min_precedence` down (1 is bitwise_or, 6 is term; see
// `binary_precedence`). Precedence climbing over these left-associative
// levels; recursion is bounded by their number.
Node* Parser::parse_binary(int min_precedence) {
  const std::uint32_t start = tok().start;
  Node* left = parse_factor();
  ProgressGuard progress;
  for (;;) {
    progress.check(progress_position());
    Operator op = Operator::Add;
    const int precedence = binary_precedence(kind(), op);
    if (precedence == 0 || precedence < min_precedence) return left;
    advance();
    Node* right = parse_binary(precedence + 1);
    auto* node = make<BinOp>(start);
    node->left = left;
    node->op = op;
    node->right = right;
    left = finish(node);
  }
}

// factor: '+' factor | '-' factor | '~' factor | power
// power: await_primary '**' factor | await_primary
// Prefix operators and `**` (which binds tighter on its left than a prefix
// and takes a prefixed operand on its right: `-a ** -b` is `-(a ** (-b))`),
// without recursion: operands and prefixes are stacked and folded from the
// right.
Node* Parser::parse_factor() {
  const std::size_t power_mark = powers_.size();
  std::size_t segment = prefixes_.size();
  Node* result = nullptr;
  ProgressGuard progress;
  for (;;) {
    progress.check(progress_position());
    segment = prefixes_.size();
    UnaryOperator op;
    ProgressGuard prefix_progress;
    while (prefix_operator(kind(), op)) {
      prefix_progress.check(progress_position());
      prefixes_.push_back(Prefix{op, tok().start});
      advance();
    }
    const std::uint32_t start = tok().start;
    Node* base = parse_await_primary();
    if (at(TokenKind::DoubleStar)) {
      advance();
      powers_.push_back(PowerOperand{segment, base, start});
      continue;
    }
    result = base;
    break;
  }
  result = apply_prefixes(result, segment);
  while (powers_.size() > power_mark) {
    const PowerOperand operand = powers_.back();
    powers_.pop_back();
    auto* node = make<BinOp>(operand.start);
    node->left = operand.base;
    node->op = Operator::Pow;
    node->right = result;
    result = apply_prefixes(finish(node), operand.prefix_mark);
  }
  return result;
}

Node* Parser::apply_prefixes(Node* operand, std::size_t from) {
  while (prefixes_.size() > from) {
    const Prefix prefix = prefixes_.back();
    prefixes_.pop_back();
    auto* node = make<UnaryOp>(prefix.start);
    node->op = prefix.op;
    node->operand = operand;
    operand = finish(node);
  }
  return operand;
}

// await_primary: 'await' primary | primary
// Accepts more: `await` repeated (`await await x`).
Node* Parser::parse_await_primary() {
  if (!at_keyword(KeywordKind::Await)) return parse_primary();
  const std::size_t from = keyword_starts_.size();
  ProgressGuard progress;
  while (at_keyword(KeywordKind::Await)) {
    progress.check(progress_position());
    keyword_starts_.push_back(tok().start);
    advance();
  }
  Node* value = parse_primary();
  while (keyword_starts_.size() > from) {
    auto* node = make<Await>(keyword_starts_.back());
    keyword_starts_.pop_back();
    node->value = value;
    value = finish(node);
  }
  return value;
}

// primary:
//     | primary '.' NAME
//     | primary genexp
//     | primary '(' [arguments] ')'
//     | primary '[' slices ']'
//     | atom
// `primary genexp` is read by `parse_call_arguments`.
Node* Parser::parse_primary() {
  const std::uint32_t start = tok().start;
  Node* node = parse_atom();
  ProgressGuard progress;
  for (;;) {
    progress.check(progress_position());
    switch (kind()) {
      case TokenKind::Dot: {
        advance();
        auto* attribute = make<Attribute>(start);
        attribute->value = node;
        attribute->attr = parse_identifier();
        node = finish(attribute);
        break;
      }
      case TokenKind::LeftParen: {
        auto* call = make<Call>(start);
        call->func = node;
        call->arguments = parse_call_arguments();
        node = finish(call);
        break;
      }
      case TokenKind::LeftBracket: {
        auto* subscript = make<Subscript>(start);
        subscript->value = node;
        subscript->slice = parse_subscript();
        node = finish(subscript);
        break;
      }
      default: return node;
    }
  }
}

// atom:
//     | NAME
//     | 'True'
//     | 'False'
//     | 'None'
//     | &(STRING | FSTRING_START | TSTRING_START) strings
//     | NUMBER
//     | &'(' (tuple | group | genexp)
//     | &'[' (list | listcomp)
//     | &'{' (dict | set | dictcomp | setcomp)
//     | '...'
Node* Parser::parse_atom() {
  const Token& token = tok();
  const std::uint32_t start = token.start;
  switch (token.kind) {
    case TokenKind::Name: {
      ConstantKind constant;
      switch (token.keyword) {
        case KeywordKind::None: constant = ConstantKind::None; break;
        case KeywordKind::True: constant = ConstantKind::True; break;
        case KeywordKind::False: constant = ConstantKind::False; break;
        default:
          if (!is_name(token)) {
            fail();
            return placeholder();
          }
          return parse_name(ExprContext::Load);
      }
      auto* node = make<Constant>(start);
      node->value_kind = constant;
      advance();
      return finish(node);
    }
    case TokenKind::Number: return parse_number();
    case TokenKind::String:
    case TokenKind::FStringStart:
    case TokenKind::TStringStart: return parse_strings();
    case TokenKind::LeftParen: return parse_parenthesized();
    case TokenKind::LeftBracket: return parse_list_display();
    case TokenKind::LeftBrace: return parse_brace_display();
    case TokenKind::Ellipsis: {
      auto* node = make<Constant>(start);
      node->value_kind = ConstantKind::Ellipsis;
      advance();
      return finish(node);
    }
    default: fail(); return placeholder();
  }
}

bool Parser::at_comprehension() const {
  return at_keyword(KeywordKind::For) ||
         (at_keyword(KeywordKind::Async) && peek(1).kind == TokenKind::Name && peek(1).keyword == KeywordKind::For);
}

// tuple: '(' [star_named_expression ',' [star_named_expressions]] ')'
// group: '(' (yield_expr | named_expression) ')'
// genexp: '(' (assignment_expression | expression !':=') for_if_clauses ')'
// star_named_expressions: ','.star_named_expression+ [',']
// Accepts more: a starred group or generator element (`(*a)`).
// A parenthesised expression keeps its own start (`(a)` is the name at `a`);
// tuples and generator expressions start at the parenthesis.
Node* Parser::parse_parenthesized() {
  const std::uint32_t start = tok().start;
  advance();
  NestingGuard guard(*this);
  if (eat(TokenKind::RightParen)) {
    auto* tuple = make<Tuple>(start);
    tuple->parenthesized = true;
    return finish(tuple);
  }
  if (at_keyword(KeywordKind::Yield)) {
    Node* value = parse_yield_expression();
    expect(TokenKind::RightParen);
    return value;
  }
  Node* first = parse_star_named_expression();
  if (at_comprehension()) {
    auto* generator = make<GeneratorExp>(start);
    generator->elt = first;
    generator->generators = parse_comprehensions();
    expect(TokenKind::RightParen);
    return finish(generator);
  }
  if (at(TokenKind::Comma)) {
    auto* tuple = comma_tuple(
        start, first, [this] { return parse_star_named_expression(); }, [this] { return at(TokenKind::RightParen); });
    tuple->parenthesized = true;
    expect(TokenKind::RightParen);
    return finish(tuple);
  }
  expect(TokenKind::RightParen);
  return first;
}

// The rest of a list or set display whose first element has been read: its
// comprehension when `for` follows, else its other elements up to `closer`.
template <typename Display, typename DisplayComprehension>
Node* Parser::parse_display_after_first(std::uint32_t start, Node* first, TokenKind closer) {
  if (at_comprehension()) {
    auto* comprehension = make<DisplayComprehension>(start);
    comprehension->elt = first;
    comprehension->generators = parse_comprehensions();
    expect(closer);
    return finish(comprehension);
  }
  auto* display = make<Display>(start);
  const std::size_t from = mark();
  push(first);
  if (eat(TokenKind::Comma)) {
    parse_comma_list([this] { push(parse_star_named_expression()); }, [this, closer] { return at(closer); });
  }
  display->elts = take<Node>(from);
  expect(closer);
  return finish(display);
}

// list: '[' [star_named_expressions] ']'
// listcomp: '[' named_expression for_if_clauses ']'
// Accepts more: a starred element before `for`.
Node* Parser::parse_list_display() {
  const std::uint32_t start = tok().start;
  advance();
  NestingGuard guard(*this);
  if (eat(TokenKind::RightBracket)) return finish(make<List>(start));
  Node* first = parse_star_named_expression();
  return parse_display_after_first<List, ListComp>(start, first, TokenKind::RightBracket);
}

// double_starred_kvpair: '**' bitwise_or | kvpair
// kvpair: expression ':' expression
// Pushes the key (null for `**`) and the value.
void Parser::parse_dict_entry() {
  if (eat(TokenKind::DoubleStar)) {
    push(nullptr);
    push(parse_binary(1));
    return;
  }
  push(parse_expression());
  expect(TokenKind::Colon);
  push(parse_expression());
}

// dict: '{' [double_starred_kvpairs] '}'
// set: '{' star_named_expressions '}'
// dictcomp: '{' kvpair for_if_clauses '}'
// setcomp: '{' named_expression for_if_clauses '}'
// double_starred_kvpairs: ','.double_starred_kvpair+ [',']
// Accepts more: the first key or element is read as a star_named_expression
// (`{*a: 1}`, `{*a for a in b}`).
Node* Parser::parse_brace_display() {
  const std::uint32_t start = tok().start;
  advance();
  NestingGuard guard(*this);
  if (eat(TokenKind::RightBrace)) return finish(make<Dict>(start));
  const bool dict = at(TokenKind::DoubleStar);
  Node* first = dict ? nullptr : parse_star_named_expression();
  if (dict || at(TokenKind::Colon)) {
    const std::size_t from = mark();
    if (dict) {
      parse_dict_entry();
    } else {
      advance();  // :
      push(first);
      push(parse_expression());
      if (at_comprehension()) {
        auto* comprehension = make<DictComp>(start);
        comprehension->value = scratch_.back();
        comprehension->key = first;
        scratch_.resize(from);
        comprehension->generators = parse_comprehensions();
        expect(TokenKind::RightBrace);
        return finish(comprehension);
      }
    }
    if (eat(TokenKind::Comma)) {
      parse_comma_list([this] { parse_dict_entry(); }, [this] { return at(TokenKind::RightBrace); });
    }
    expect(TokenKind::RightBrace);
    auto* node = make<Dict>(start);
    std::tie(node->keys, node->values) = take_pairs(from);
    return finish(node);
  }
  return parse_display_after_first<Set, SetComp>(start, first, TokenKind::RightBrace);
}

// for_if_clauses: for_if_clause+
// for_if_clause:
//     | 'async' 'for' star_targets 'in' ~ disjunction ('if' disjunction)*
//     | 'for' star_targets 'in' ~ disjunction ('if' disjunction)*
NodeList<Comprehension> Parser::parse_comprehensions() {
  const std::size_t from = mark();
  ProgressGuard progress;
  while (at_comprehension()) {
    progress.check(progress_position());
    auto* comprehension = make<Comprehension>(tok().start);
    if (eat_keyword(KeywordKind::Async)) comprehension->is_async = true;
    advance();  // for
    comprehension->target = parse_target_list(ExprContext::Store);
    expect_keyword(KeywordKind::In);
    comprehension->iter = parse_disjunction();
    const std::size_t ifs = mark();
    ProgressGuard if_progress;
    while (eat_keyword(KeywordKind::If)) {
      if_progress.check(progress_position());
      push(parse_disjunction());
    }
    comprehension->ifs = take<Node>(ifs);
    push(finish(comprehension));
  }
  return take<Comprehension>(from);
}

// '(' [arguments] ')' and genexp of primary and class_def_raw:
// arguments: args [','] &')'
// args:
//     | ','.(starred_expression | (assignment_expression | expression !':=') !'=')+ [',' kwargs]
//     | kwargs
// kwargs:
//     | ','.kwarg_or_starred+ ',' ','.kwarg_or_double_starred+
//     | ','.kwarg_or_starred+
//     | ','.kwarg_or_double_starred+
// starred_expression: '*' expression
// kwarg_or_starred: NAME '=' expression | starred_expression
// kwarg_or_double_starred: NAME '=' expression | '**' expression
// A generator expression that is the only argument takes the call's
// parentheses. Accepts more: arguments in any order (`f(a=1, b)`) and
// generator expressions beside others without their own parentheses.
Arguments* Parser::parse_call_arguments() {
  auto* arguments = make<Arguments>(tok().start);
  advance();
  NestingGuard guard(*this);
  const std::size_t from = mark();
  GeneratorExp* bare_generator = nullptr;
  parse_comma_list(
      [&] {
        const std::uint32_t start = tok().start;
        if (at(TokenKind::Star)) {
          push(parse_starred_expression());
        } else if (at(TokenKind::DoubleStar)) {
          auto* keyword = make<Keyword>(start);
          advance();
          keyword->value = parse_expression();
          push(finish(keyword));
        } else if (is_name(tok()) && peek(1).kind == TokenKind::Equal) {
          auto* keyword = make<Keyword>(start);
          keyword->arg = parse_identifier();
          advance();  // =
          keyword->value = parse_expression();
          push(finish(keyword));
        } else {
          Node* value = parse_named_expression();
          if (at_comprehension()) {
            const bool only = mark() == from;
            auto* generator = make<GeneratorExp>(only ? arguments->start : start);
            generator->elt = value;
            generator->generators = parse_comprehensions();
            value = finish(generator);
            if (only) bare_generator = generator;
          }
          push(value);
        }
      },
      [this] { return at(TokenKind::RightParen) || at(TokenKind::EndOfInput); });
  expect(TokenKind::RightParen);
  if (bare_generator != nullptr && mark() - from == 1) finish(bare_generator);
  std::tie(arguments->args, arguments->keywords) = take_positional_and_keywords<Keyword>(from);
  return finish(arguments);
}

// '[' slices ']' of primary:
// slices: slice !',' | ','.(slice | starred_expression)+ [',']
// A lone starred element is a tuple of one, as after a comma (`a[*b]`).
Node* Parser::parse_subscript() {
  advance();  // [
  NestingGuard guard(*this);
  const std::uint32_t start = tok().start;
  const bool starred = at(TokenKind::Star);
  Node* first = parse_slice();
  if (starred || at(TokenKind::Comma)) {
    first = finish(comma_tuple(
        start, first, [this] { return parse_slice(); }, [this] { return at(TokenKind::RightBracket); }));
  }
  expect(TokenKind::RightBracket);
  return first;
}

// slice: [expression] ':' [expression] [':' [expression]] | named_expression
// and starred_expression.
Node* Parser::parse_slice() {
  const std::uint32_t start = tok().start;
  if (at(TokenKind::Star)) return parse_starred_expression();
  Node* lower = nullptr;
  if (!at(TokenKind::Colon)) {
    lower = parse_named_expression();
    if (!at(TokenKind::Colon)) return lower;
  }
  auto* slice = make<Slice>(start);
  slice->lower = lower;
  advance();  // :
  if (can_start_expression(tok())) slice->upper = parse_expression();
  if (eat(TokenKind::Colon) && can_start_expression(tok())) slice->step = parse_expression();
  return finish(slice);
}

// yield_expr: 'yield' 'from' expression | 'yield' [star_expressions]
Node* Parser::parse_yield_expression() {
  const std::uint32_t start = tok().start;
  advance();  // yield
  if (eat_keyword(KeywordKind::From)) {
    auto* node = make<YieldFrom>(start);
    node->value = parse_expression();
    return finish(node);
  }
  auto* node = make<Yield>(start);
  if (can_start_expression(tok())) node->value = parse_star_expressions();
  return finish(node);
}

// star_targets: star_target !',' | star_target (',' star_target)* [',']
// in `for` loops and comprehensions: stops before `in`. Each target is read
// as in `parse_target` and checked by `set_context`.
Node* Parser::parse_target_list(ExprContext ctx) {
  const std::uint32_t start = tok().start;
  Node* first = parse_target();
  if (at(TokenKind::Comma)) {
    first = finish(comma_tuple(
        start, first, [this] { return parse_target(); },
        [this] {
          return !is_name(tok()) && !at(TokenKind::LeftParen) && !at(TokenKind::LeftBracket) && !at(TokenKind::Star);
        }));
  }
  set_context(first, ctx);
  return first;
}

// star_target: '*' (!'*' star_target) | target_with_star_atom
// read as '*'? await_primary; `set_context` rejects what is no target.
Node* Parser::parse_target() {
  if (!at(TokenKind::Star)) return parse_await_primary();
  auto* starred = make<Starred>(tok().start);
  advance();
  starred->value = parse_await_primary();
  return finish(starred);
}

// NUMBER of atom and of signed_number (patterns). Its spelling tells an int, a
// float and a complex apart.
Node* Parser::parse_number() {
  const Token& token = tok();
  const std::string_view literal = text(token);
  auto* node = make<Constant>(token.start);
  const bool prefixed = literal.size() > 1 && literal[0] == '0' &&
                        ((literal[1] | 0x20) == 'x' || (literal[1] | 0x20) == 'o' || (literal[1] | 0x20) == 'b');
  if ((literal.back() | 0x20) == 'j') {
    node->value_kind = ConstantKind::Complex;
  } else if (!prefixed && literal.find_first_of(".eE") != std::string_view::npos) {
    node->value_kind = ConstantKind::Float;
  } else {
    node->value_kind = ConstantKind::Int;
    node->int_value = integer_literal_value(literal, node->int_too_large);
  }
  advance();
  return finish(node);
}

}  // namespace python
