#include "python/parser.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "python/identifier.h"
#include "python/parser_impl.h"
#include "python/tokenizer.h"

namespace python {

SyntaxTree parse_module(std::string_view source) {
  SyntaxTree tree;
  tree.size_ = source.size();
  tree.source_ = std::make_unique<char[]>(source.size() + 1);
  if (!source.empty()) std::memcpy(tree.source_.get(), source.data(), source.size());
  Parser parser(tree.source(), tree.arena_, tree.errors_);
  tree.module_ = parser.parse_module();
  tree.unknown_names_ = parser.take_unknown_names();
  std::stable_sort(tree.errors_.begin(), tree.errors_.end(),
                   [](const SyntaxError& a, const SyntaxError& b) { return a.start < b.start; });
  return tree;
}

NestingGuard::NestingGuard(Parser& parser) : parser_(parser) {
  if (++parser_.depth_ > MAX_NESTING_DEPTH) parser_.fail(SyntaxErrorKind::TooDeeplyNested);
}

Parser::Parser(std::string_view source, Arena& arena, std::vector<SyntaxError>& errors)
    : source_(source), arena_(arena), errors_(errors) {
  // The parser reads the stream without comments and non-logical line ends.
  Tokenizer tokenizer(source);
  tokens_.reserve(source.size() / 4 + 16);
  for (;;) {
    const Token token = tokenizer.next();
    if (token.kind == TokenKind::Comment || token.kind == TokenKind::NonLogicalNewline) continue;
    tokens_.push_back(token);
    if (token.kind == TokenKind::EndOfInput) break;
  }
  errors_ = tokenizer.errors();
  end_token_ = tokens_.back();
}

// ---- Tokens ----------------------------------------------------------------

const Token& Parser::peek(std::size_t n) const {
  if (failed_) return end_token_;
  return tokens_[std::min(pos_ + n, tokens_.size() - 1)];
}

void Parser::advance() {
  if (failed_) return;
  const Token& token = tokens_[pos_];
  // Line ends and indentation are not part of any node's range.
  if (token.kind != TokenKind::Newline && token.kind != TokenKind::Indent && token.kind != TokenKind::Dedent) {
    prev_end_ = token.end;
  }
  if (pos_ + 1 < tokens_.size()) ++pos_;
}

bool Parser::eat(TokenKind k) {
  if (!at(k)) return false;
  advance();
  return true;
}

bool Parser::eat_keyword(KeywordKind k) {
  if (!at_keyword(k)) return false;
  advance();
  return true;
}

void Parser::expect(TokenKind k) {
  if (!eat(k)) fail();
}

void Parser::expect_keyword(KeywordKind k) {
  if (!eat_keyword(k)) fail();
}

bool Parser::is_name(const Token& token) {
  return token.kind == TokenKind::Name && (token.keyword == KeywordKind::NotKeyword || is_soft_keyword(token.keyword));
}

bool Parser::can_start_expression(const Token& token) {
  switch (token.kind) {
    case TokenKind::Name:
      switch (token.keyword) {
        case KeywordKind::NotKeyword:
        case KeywordKind::None:
        case KeywordKind::True:
        case KeywordKind::False:
        case KeywordKind::Not:
        case KeywordKind::Lambda:
        case KeywordKind::Await: return true;
        default: return is_soft_keyword(token.keyword);
      }
    case TokenKind::Number:
    case TokenKind::String:
    case TokenKind::FStringStart:
    case TokenKind::TStringStart:
    case TokenKind::LeftParen:
    case TokenKind::LeftBracket:
    case TokenKind::LeftBrace:
    case TokenKind::Minus:
    case TokenKind::Plus:
    case TokenKind::Tilde:
    case TokenKind::Ellipsis:
    case TokenKind::Star: return true;
    default: return false;
  }
}

// ---- Errors and recovery ---------------------------------------------------

void Parser::fail(SyntaxErrorKind kind) {
  if (failed_) return;
  const Token& token = tokens_[pos_];
  fail_at(kind, token.start, token.end);
}

void Parser::fail_at(SyntaxErrorKind kind, std::uint32_t start, std::uint32_t end) {
  if (failed_) return;
  // An error token's lexical error is already in the list.
  if (!speculative_ && tokens_[pos_].kind != TokenKind::Error) {
    if (kind == SyntaxErrorKind::InvalidSyntax && tokens_[pos_].kind == TokenKind::EndOfInput) {
      kind = SyntaxErrorKind::UnclosedBracket;
    }
    errors_.push_back(SyntaxError{kind, start, end});
  }
  failed_ = true;
}

// Skips the rest of a statement that failed: up to the end of its logical
// line, and the indented block behind it.
void Parser::recover(std::size_t statement_pos) {
  failed_ = false;
  if (pos_ == statement_pos && at(TokenKind::Indent)) {
    skip_block();
    return;
  }
  ProgressGuard progress;
  while (!at(TokenKind::EndOfInput)) {
    progress.check(progress_position());
    if (at(TokenKind::Newline)) {
      advance();
      break;
    }
    if (at(TokenKind::Dedent)) return;  // failed at the end of a block: the block loop takes it
    if (at(TokenKind::Indent)) {
      skip_block();
      continue;
    }
    advance();
  }
  if (at(TokenKind::Indent)) skip_block();
}

void Parser::skip_block() {
  std::size_t depth = 0;
  ProgressGuard progress;
  while (!at(TokenKind::EndOfInput)) {
    progress.check(progress_position());
    if (at(TokenKind::Indent)) {
      ++depth;
    } else if (at(TokenKind::Dedent)) {
      if (depth <= 1) {
        advance();
        return;
      }
      --depth;
    }
    advance();
  }
}

void Parser::restore(const State& state) {
  pos_ = state.pos;
  prev_end_ = state.prev_end;
  scratch_.resize(state.scratch);
  failed_ = false;
}

// ---- Nodes -----------------------------------------------------------------

Node* Parser::placeholder() {
  if (placeholder_ == nullptr) placeholder_ = make<Name>(0);
  return placeholder_;
}

std::string_view Parser::identifier_text(const Token& token) {
  const std::string_view raw = text(token);
  if ((token.flags & TOKEN_NON_ASCII) == 0) return raw;
  const auto normalized = nfkc_normalize(raw);
  return normalized ? arena_.copy(*normalized) : raw;
}

// NAME
Identifier* Parser::parse_identifier() {
  Identifier* identifier = make<Identifier>(tok().start);
  if (!is_name(tok())) {
    fail();
    return identifier;
  }
  identifier->id = identifier_text(tok());
  advance();
  return finish(identifier);
}

// NAME, as an expression
Name* Parser::parse_name(ExprContext ctx) {
  Name* name = make<Name>(tok().start);
  name->ctx = ctx;
  if (!is_name(tok())) {
    fail();
    return name;
  }
  name->id = identifier_text(tok());
  advance();
  return finish(name);
}

// Marks an assignment or deletion target and everything it unpacks.
void Parser::set_context(Node* target, ExprContext ctx) {
  context_stack_.clear();
  context_stack_.push_back(target);
  while (!context_stack_.empty()) {
    Node* node = context_stack_.back();
    context_stack_.pop_back();
    switch (node->kind) {
      case NodeKind::Name: static_cast<Name*>(node)->ctx = ctx; break;
      case NodeKind::Attribute: static_cast<Attribute*>(node)->ctx = ctx; break;
      case NodeKind::Subscript: static_cast<Subscript*>(node)->ctx = ctx; break;
      case NodeKind::Starred: {
        auto* starred = static_cast<Starred*>(node);
        if (ctx == ExprContext::Del) {
          fail_at(SyntaxErrorKind::InvalidTarget, node->start, node->end);
          return;
        }
        starred->ctx = ctx;
        context_stack_.push_back(starred->value);
        break;
      }
      case NodeKind::Tuple: {
        auto* tuple = static_cast<Tuple*>(node);
        tuple->ctx = ctx;
        for (Node* element : tuple->elts) context_stack_.push_back(element);
        break;
      }
      case NodeKind::List: {
        auto* list = static_cast<List*>(node);
        list->ctx = ctx;
        for (Node* element : list->elts) context_stack_.push_back(element);
        break;
      }
      default:
        if (!failed_) fail_at(SyntaxErrorKind::InvalidTarget, node->start, node->end);
        return;
    }
  }
}

// ---- Statements ------------------------------------------------------------

// file: [statements] ENDMARKER
Module* Parser::parse_module() {
  Module* module = make<Module>(0);
  const std::size_t from = mark();
  parse_statements(false);
  module->body = take<Node>(from);
  module->end = static_cast<std::uint32_t>(source_.size());
  return module;
}

// statements: statement+
// Also the loop that drops a statement that failed and goes on with the next.
void Parser::parse_statements(bool in_block) {
  ProgressGuard progress;
  for (;;) {
    progress.check(progress_position());
    const TokenKind k = kind();
    if (k == TokenKind::EndOfInput) return;
    if (k == TokenKind::Dedent) {
      if (in_block) return;
      advance();
      continue;
    }
    if (k == TokenKind::Newline) {
      advance();
      continue;
    }
    const std::size_t statement_pos = pos_;
    const std::size_t statement_mark = mark();
    if (k == TokenKind::Indent) {
      fail(SyntaxErrorKind::UnexpectedIndent);
    } else {
      parse_statement();
    }
    if (failed_) {
      scratch_.resize(statement_mark);
      recover(statement_pos);
    }
  }
}

// statement: compound_stmt | simple_stmts
// compound_stmt:
//     | &('def' | '@' | 'async') function_def
//     | &'if' if_stmt
//     | &('class' | '@') class_def
//     | &('with' | 'async') with_stmt
//     | &('for' | 'async') for_stmt
//     | &'try' try_stmt
//     | &'while' while_stmt
//     | match_stmt
void Parser::parse_statement() {
  const Token& token = tok();
  const std::uint32_t start = token.start;
  if (token.kind == TokenKind::At) {
    push(parse_decorated());
    return;
  }
  if (token.kind == TokenKind::Name) {
    switch (token.keyword) {
      case KeywordKind::Def: push(parse_function_def(start, {}, false)); return;
      case KeywordKind::Class: push(parse_class_def(start, {})); return;
      case KeywordKind::If: push(parse_if()); return;
      case KeywordKind::While: push(parse_while()); return;
      case KeywordKind::For: push(parse_for(start, false)); return;
      case KeywordKind::With: push(parse_with(start, false)); return;
      case KeywordKind::Try: push(parse_try()); return;
      case KeywordKind::Async:
        advance();
        if (at_keyword(KeywordKind::Def)) {
          push(parse_function_def(start, {}, true));
        } else if (at_keyword(KeywordKind::For)) {
          push(parse_for(start, true));
        } else if (at_keyword(KeywordKind::With)) {
          push(parse_with(start, true));
        } else {
          fail();
        }
        return;
      case KeywordKind::Match:
        if (Node* match = try_parse_match()) {
          push(match);
          return;
        }
        break;
      default: break;
    }
  }
  parse_simple_statements();
}

// block: NEWLINE INDENT statements DEDENT | simple_stmts
NodeList<Node> Parser::parse_block() {
  const std::size_t from = mark();
  if (eat(TokenKind::Newline)) {
    if (!at(TokenKind::Indent)) {
      fail(SyntaxErrorKind::ExpectedIndent);
      return take<Node>(from);
    }
    NestingGuard guard(*this);
    advance();
    parse_statements(true);
    eat(TokenKind::Dedent);
  } else {
    parse_simple_statements();
  }
  return take<Node>(from);
}

// simple_stmts: ';'.simple_stmt+ [';'] NEWLINE
void Parser::parse_simple_statements() {
  ProgressGuard progress;
  for (;;) {
    progress.check(progress_position());
    push(parse_simple_statement());
    if (!eat(TokenKind::Semicolon)) break;
    if (at(TokenKind::Newline) || at(TokenKind::EndOfInput)) break;
  }
  if (!eat(TokenKind::Newline) && !at(TokenKind::EndOfInput)) fail();
}

// simple_stmt:
//     | assignment
//     | &"type" type_alias
//     | star_expressions
//     | &'return' return_stmt
//     | &('import' | 'from') import_stmt
//     | &'raise' raise_stmt
//     | &'pass' pass_stmt
//     | &'del' del_stmt
//     | &'yield' yield_stmt
//     | &'assert' assert_stmt
//     | &'break' break_stmt
//     | &'continue' continue_stmt
//     | &'global' global_stmt
//     | &'nonlocal' nonlocal_stmt
// return_stmt: 'return' [star_expressions]
// raise_stmt: 'raise' expression ['from' expression] | 'raise'
// global_stmt: 'global' ','.NAME+
// nonlocal_stmt: 'nonlocal' ','.NAME+
// del_stmt: 'del' del_targets &(';' | NEWLINE)
// del_targets: ','.del_target+ [',']
// assert_stmt: 'assert' expression [',' expression]
// pass_stmt: 'pass'
// break_stmt: 'break'
// continue_stmt: 'continue'
// A del_target is read as a star_target and then checked by `set_context`.
Node* Parser::parse_simple_statement() {
  const Token& token = tok();
  const std::uint32_t start = token.start;
  if (token.kind != TokenKind::Name) return parse_expression_statement();
  switch (token.keyword) {
    case KeywordKind::Pass: advance(); return finish(make<Pass>(start));
    case KeywordKind::Break: advance(); return finish(make<Break>(start));
    case KeywordKind::Continue: advance(); return finish(make<Continue>(start));
    case KeywordKind::Return: {
      auto* node = make<Return>(start);
      advance();
      if (can_start_expression(tok())) node->value = parse_star_expressions();
      return finish(node);
    }
    case KeywordKind::Raise: {
      auto* node = make<Raise>(start);
      advance();
      if (can_start_expression(tok())) {
        node->exc = parse_expression();
        if (eat_keyword(KeywordKind::From)) node->cause = parse_expression();
      }
      return finish(node);
    }
    case KeywordKind::Global:
    case KeywordKind::Nonlocal: {
      const bool global = token.keyword == KeywordKind::Global;
      advance();
      const std::size_t from = mark();
      parse_comma_list([this] { push(parse_identifier()); }, [] { return false; });
      if (global) {
        auto* node = make<Global>(start);
        node->names = take<Identifier>(from);
        return finish(node);
      }
      auto* node = make<Nonlocal>(start);
      node->names = take<Identifier>(from);
      return finish(node);
    }
    case KeywordKind::Del: {
      auto* node = make<Delete>(start);
      advance();
      const std::size_t from = mark();
      parse_comma_list(
          [this] {
            Node* target = parse_target();
            set_context(target, ExprContext::Del);
            push(target);
          },
          [&] { return mark() > from && !can_start_expression(tok()); });
      node->targets = take<Node>(from);
      return finish(node);
    }
    case KeywordKind::Assert: {
      auto* node = make<Assert>(start);
      advance();
      node->test = parse_expression();
      if (eat(TokenKind::Comma)) node->msg = parse_expression();
      return finish(node);
    }
    case KeywordKind::Import: return parse_import();
    case KeywordKind::From: return parse_from_import();
    case KeywordKind::Type:
      if (is_name(peek(1)) && (peek(2).kind == TokenKind::Equal || peek(2).kind == TokenKind::LeftBracket)) {
        return parse_type_alias();
      }
      return parse_expression_statement();
    default: return parse_expression_statement();
  }
}

namespace {

bool augmented_operator(TokenKind kind, Operator& op) {
  switch (kind) {
    case TokenKind::PlusEqual: op = Operator::Add; return true;
    case TokenKind::MinusEqual: op = Operator::Sub; return true;
    case TokenKind::StarEqual: op = Operator::Mult; return true;
    case TokenKind::AtEqual: op = Operator::MatMult; return true;
    case TokenKind::SlashEqual: op = Operator::Div; return true;
    case TokenKind::PercentEqual: op = Operator::Mod; return true;
    case TokenKind::AmpersandEqual: op = Operator::BitAnd; return true;
    case TokenKind::VerticalBarEqual: op = Operator::BitOr; return true;
    case TokenKind::CircumflexEqual: op = Operator::BitXor; return true;
    case TokenKind::LeftShiftEqual: op = Operator::LShift; return true;
    case TokenKind::RightShiftEqual: op = Operator::RShift; return true;
    case TokenKind::DoubleStarEqual: op = Operator::Pow; return true;
    case TokenKind::DoubleSlashEqual: op = Operator::FloorDiv; return true;
    default: return false;
  }
}

bool is_single_target(const Node* node) {
  return node->kind == NodeKind::Name || node->kind == NodeKind::Attribute || node->kind == NodeKind::Subscript;
}

}  // namespace

// assignment:
//     | NAME ':' expression ['=' annotated_rhs]
//     | ('(' single_target ')' | single_subscript_attribute_target) ':' expression ['=' annotated_rhs]
//     | (star_targets '=')+ (yield_expr | star_expressions) !'='
//     | single_target augassign ~ (yield_expr | star_expressions)
// annotated_rhs: yield_expr | star_expressions
// yield_stmt: yield_expr
// and the expression statement, star_expressions. Targets are read as
// expressions (yield_expr | star_expressions) and then checked by
// `set_context`, which accepts more than star_targets (`(*a) = b`).
Node* Parser::parse_expression_statement() {
  const std::uint32_t start = tok().start;
  auto parse_value = [this]() {
    return at_keyword(KeywordKind::Yield) ? parse_yield_expression() : parse_star_expressions();
  };
  Node* first = parse_value();
  if (at(TokenKind::Equal)) {
    auto* node = make<Assign>(start);
    const std::size_t from = mark();
    Node* value = first;
    ProgressGuard progress;
    while (eat(TokenKind::Equal)) {
      progress.check(progress_position());
      set_context(value, ExprContext::Store);
      push(value);
      value = parse_value();
    }
    node->targets = take<Node>(from);
    node->value = value;
    return finish(node);
  }
  Operator op = Operator::Add;
  if (augmented_operator(kind(), op)) {
    if (!is_single_target(first)) fail_at(SyntaxErrorKind::InvalidTarget, first->start, first->end);
    set_context(first, ExprContext::Store);
    advance();
    auto* node = make<AugAssign>(start);
    node->target = first;
    node->op = op;
    node->value = parse_value();
    return finish(node);
  }
  if (at(TokenKind::Colon)) {
    if (!is_single_target(first)) fail_at(SyntaxErrorKind::InvalidTarget, first->start, first->end);
    set_context(first, ExprContext::Store);
    advance();
    auto* node = make<AnnAssign>(start);
    node->target = first;
    node->simple = first->kind == NodeKind::Name && first->start == start;
    node->annotation = parse_expression();
    if (eat(TokenKind::Equal)) node->value = parse_value();
    return finish(node);
  }
  auto* node = make<Expr>(start);
  node->value = first;
  return finish(node);
}

// dotted_name: dotted_name '.' NAME | NAME
Identifier* Parser::parse_dotted_name() {
  Identifier* first = parse_identifier();
  if (!at(TokenKind::Dot)) return first;
  std::string dotted(first->id);
  ProgressGuard progress;
  while (eat(TokenKind::Dot)) {
    progress.check(progress_position());
    dotted += '.';
    dotted += parse_identifier()->id;
  }
  first->id = arena_.copy(dotted);
  return finish(first);
}

// dotted_as_name: dotted_name ['as' NAME]       (`dotted`)
// import_from_as_name: NAME ['as' NAME]
Alias* Parser::parse_alias(bool dotted) {
  auto* alias = make<Alias>(tok().start);
  alias->name = dotted ? parse_dotted_name() : parse_identifier();
  if (eat_keyword(KeywordKind::As)) alias->asname = parse_identifier();
  return finish(alias);
}

// import_name: 'import' dotted_as_names
// dotted_as_names: ','.dotted_as_name+
Node* Parser::parse_import() {
  auto* node = make<Import>(tok().start);
  advance();
  const std::size_t from = mark();
  parse_comma_list([this] { push(parse_alias(true)); }, [] { return false; });
  node->names = take<Alias>(from);
  return finish(node);
}

// import_from:
//     | 'from' ('.' | '...')* dotted_name 'import' import_from_targets
//     | 'from' ('.' | '...')+ 'import' import_from_targets
// import_from_targets: '(' import_from_as_names [','] ')' | import_from_as_names !',' | '*'
// import_from_as_names: ','.import_from_as_name+
Node* Parser::parse_from_import() {
  auto* node = make<ImportFrom>(tok().start);
  advance();
  ProgressGuard progress;
  for (;;) {
    progress.check(progress_position());
    if (eat(TokenKind::Dot)) {
      node->level += 1;
    } else if (eat(TokenKind::Ellipsis)) {
      node->level += 3;
    } else {
      break;
    }
  }
  if (!at_keyword(KeywordKind::Import) || node->level == 0) node->module = parse_dotted_name();
  expect_keyword(KeywordKind::Import);
  const std::size_t from = mark();
  if (at(TokenKind::Star)) {
    auto* alias = make<Alias>(tok().start);
    auto* star = make<Identifier>(tok().start);
    star->id = "*";
    advance();
    alias->name = finish(star);
    push(finish(alias));
  } else if (eat(TokenKind::LeftParen)) {
    parse_comma_list([this] { push(parse_alias(false)); }, [&] { return at(TokenKind::RightParen) && mark() > from; });
    expect(TokenKind::RightParen);
  } else {
    parse_comma_list([this] { push(parse_alias(false)); }, [] { return false; });
  }
  node->names = take<Alias>(from);
  return finish(node);
}

// type_alias: "type" NAME [type_params] '=' expression
Node* Parser::parse_type_alias() {
  auto* node = make<TypeAlias>(tok().start);
  advance();
  node->name = parse_name(ExprContext::Store);
  if (at(TokenKind::LeftBracket)) node->type_params = parse_type_params();
  expect(TokenKind::Equal);
  node->value = parse_expression();
  return finish(node);
}

// decorators: ('@' named_expression NEWLINE)+
// function_def: decorators function_def_raw | function_def_raw
// class_def: decorators class_def_raw | class_def_raw
Node* Parser::parse_decorated() {
  const std::size_t from = mark();
  ProgressGuard progress;
  while (at(TokenKind::At)) {
    progress.check(progress_position());
    auto* decorator = make<Decorator>(tok().start);
    advance();
    decorator->expression = parse_named_expression();
    push(finish(decorator));
    expect(TokenKind::Newline);
  }
  const NodeList<Decorator> decorators = take<Decorator>(from);
  const std::uint32_t start = tok().start;
  if (at_keyword(KeywordKind::Def)) return parse_function_def(start, decorators, false);
  if (at_keyword(KeywordKind::Class)) return parse_class_def(start, decorators);
  if (at_keyword(KeywordKind::Async)) {
    advance();
    if (at_keyword(KeywordKind::Def)) return parse_function_def(start, decorators, true);
  }
  fail();
  return placeholder();
}

// function_def_raw:
//     | 'def' NAME [type_params] '(' [params] ')' ['->' expression] ':' block
//     | 'async' 'def' NAME [type_params] '(' [params] ')' ['->' expression] ':' block
// The caller has read `async`.
Node* Parser::parse_function_def(std::uint32_t start, NodeList<Decorator> decorators, bool is_async) {
  auto* node = make<FunctionDef>(start);
  node->is_async = is_async;
  node->decorators = decorators;
  advance();  // def
  node->name = parse_identifier();
  if (at(TokenKind::LeftBracket)) node->type_params = parse_type_params();
  const std::uint32_t parameters_start = tok().start;
  expect(TokenKind::LeftParen);
  node->parameters = parse_parameters(false, parameters_start);
  expect(TokenKind::RightParen);
  finish(node->parameters);
  if (eat(TokenKind::RightArrow)) node->returns = parse_expression();
  expect(TokenKind::Colon);
  node->body = parse_block();
  return finish(node);
}

// class_def_raw: 'class' NAME [type_params] ['(' [arguments] ')'] ':' block
Node* Parser::parse_class_def(std::uint32_t start, NodeList<Decorator> decorators) {
  auto* node = make<ClassDef>(start);
  node->decorators = decorators;
  advance();  // class
  node->name = parse_identifier();
  if (at(TokenKind::LeftBracket)) node->type_params = parse_type_params();
  if (at(TokenKind::LeftParen)) node->arguments = parse_call_arguments();
  expect(TokenKind::Colon);
  node->body = parse_block();
  return finish(node);
}

// The `named_expression ':' block` of an `if`, `elif` or `while` clause; the
// parser is at the keyword.
template <typename Clause>
void Parser::parse_test_and_block(Clause* clause) {
  advance();  // if, elif or while
  clause->test = parse_named_expression();
  expect(TokenKind::Colon);
  clause->body = parse_block();
}

// else_block: 'else' &&':' block
// finally_block: 'finally' &&':' block
// Either block where it is optional: empty when `keyword` does not follow.
NodeList<Node> Parser::parse_optional_block(KeywordKind keyword) {
  if (!eat_keyword(keyword)) return {};
  expect(TokenKind::Colon);
  return parse_block();
}

// if_stmt:
//     | 'if' named_expression ':' block elif_stmt
//     | 'if' named_expression ':' block [else_block]
// elif_stmt:
//     | 'elif' named_expression ':' block elif_stmt
//     | 'elif' named_expression ':' block [else_block]
// else_block: 'else' &&':' block
Node* Parser::parse_if() {
  auto* node = make<If>(tok().start);
  parse_test_and_block(node);
  const std::size_t from = mark();
  ProgressGuard progress;
  while (at_keyword(KeywordKind::Elif)) {
    progress.check(progress_position());
    auto* clause = make<ElifElseClause>(tok().start);
    parse_test_and_block(clause);
    push(finish(clause));
  }
  if (at_keyword(KeywordKind::Else)) {
    auto* clause = make<ElifElseClause>(tok().start);
    advance();
    expect(TokenKind::Colon);
    clause->body = parse_block();
    push(finish(clause));
  }
  node->elif_else_clauses = take<ElifElseClause>(from);
  return finish(node);
}

// while_stmt: 'while' named_expression ':' block [else_block]
Node* Parser::parse_while() {
  auto* node = make<While>(tok().start);
  parse_test_and_block(node);
  node->orelse = parse_optional_block(KeywordKind::Else);
  return finish(node);
}

// for_stmt:
//     | 'for' star_targets 'in' ~ star_expressions ':' block [else_block]
//     | 'async' 'for' star_targets 'in' ~ star_expressions ':' block [else_block]
// The caller has read `async`.
Node* Parser::parse_for(std::uint32_t start, bool is_async) {
  auto* node = make<For>(start);
  node->is_async = is_async;
  advance();  // for
  node->target = parse_target_list(ExprContext::Store);
  expect_keyword(KeywordKind::In);
  node->iter = parse_star_expressions();
  expect(TokenKind::Colon);
  node->body = parse_block();
  node->orelse = parse_optional_block(KeywordKind::Else);
  return finish(node);
}

// with_item: expression 'as' star_target &(',' | ')' | ':') | expression
WithItem* Parser::parse_with_item() {
  auto* item = make<WithItem>(tok().start);
  item->context_expr = parse_expression();
  if (eat_keyword(KeywordKind::As)) {
    item->optional_vars = parse_target();
    set_context(item->optional_vars, ExprContext::Store);
  }
  return finish(item);
}

// `with (a as b, c):` is a list of items, while `with (a, b) as c:` has one
// item whose expression is a tuple: the items are tried first.
bool Parser::parse_parenthesized_with_items() {
  const State state = save();
  const bool was_speculative = speculative_;
  speculative_ = true;
  advance();  // (
  parse_comma_list([this] { push(parse_with_item()); },
                   [&] { return at(TokenKind::RightParen) && mark() > state.scratch; });
  expect(TokenKind::RightParen);
  if (!at(TokenKind::Colon)) fail();
  speculative_ = was_speculative;
  if (!failed_) return true;
  restore(state);
  return false;
}

// with_stmt:
//     | 'with' '(' ','.with_item+ ','? ')' ':' block
//     | 'with' ','.with_item+ ':' block
//     | 'async' 'with' '(' ','.with_item+ ','? ')' ':' block
//     | 'async' 'with' ','.with_item+ ':' block
// The caller has read `async`.
Node* Parser::parse_with(std::uint32_t start, bool is_async) {
  auto* node = make<With>(start);
  node->is_async = is_async;
  advance();  // with
  const std::size_t from = mark();
  if (!at(TokenKind::LeftParen) || !parse_parenthesized_with_items()) {
    parse_comma_list([this] { push(parse_with_item()); }, [] { return false; });
  }
  node->items = take<WithItem>(from);
  expect(TokenKind::Colon);
  node->body = parse_block();
  return finish(node);
}

// try_stmt:
//     | 'try' &&':' block finally_block
//     | 'try' &&':' block except_block+ [else_block] [finally_block]
//     | 'try' &&':' block except_star_block+ [else_block] [finally_block]
// except_block:
//     | 'except' expression ':' block
//     | 'except' expression 'as' NAME ':' block
//     | 'except' expressions ':' block
//     | 'except' ':' block
// except_star_block:
//     | 'except' '*' expression ':' block
//     | 'except' '*' expression 'as' NAME ':' block
//     | 'except' '*' expressions ':' block
// Accepts more: `except` and `except*` in one statement, `except*` without a
// type, `as` after unparenthesised types, and `else` with only `finally`.
Node* Parser::parse_try() {
  auto* node = make<Try>(tok().start);
  advance();
  expect(TokenKind::Colon);
  node->body = parse_block();
  const std::size_t from = mark();
  ProgressGuard progress;
  while (at_keyword(KeywordKind::Except)) {
    progress.check(progress_position());
    auto* handler = make<ExceptHandler>(tok().start);
    advance();
    if (eat(TokenKind::Star)) node->is_star = true;
    if (!at(TokenKind::Colon)) {
      const std::uint32_t type_start = tok().start;
      Node* type = parse_expression();
      if (at(TokenKind::Comma)) {
        // `except A, B:` without brackets.
        type = finish(comma_tuple(
            type_start, type, [this] { return parse_expression(); }, [this] { return !can_start_expression(tok()); }));
      }
      handler->type = type;
      if (eat_keyword(KeywordKind::As)) handler->name = parse_identifier();
    }
    expect(TokenKind::Colon);
    handler->body = parse_block();
    push(finish(handler));
  }
  node->handlers = take<ExceptHandler>(from);
  node->orelse = parse_optional_block(KeywordKind::Else);
  node->finalbody = parse_optional_block(KeywordKind::Finally);
  if (node->handlers.empty() && node->finalbody.empty()) fail();
  return finish(node);
}

// `match` is a statement only when a subject, a colon and an indented `case`
// follow; otherwise it is a name (`match = 1`, `match(x)`).
// match_stmt: "match" subject_expr ':' NEWLINE INDENT case_block+ DEDENT
// case_block: "case" patterns guard? ':' block
// guard: 'if' named_expression
Node* Parser::try_parse_match() {
  if (!can_start_expression(peek(1))) return nullptr;
  const State state = save();
  const std::uint32_t start = tok().start;
  const bool was_speculative = speculative_;
  speculative_ = true;
  advance();  // match
  Node* subject = parse_match_subject();
  expect(TokenKind::Colon);
  expect(TokenKind::Newline);
  expect(TokenKind::Indent);
  if (!at_keyword(KeywordKind::Case)) fail();
  speculative_ = was_speculative;
  if (failed_) {
    restore(state);
    return nullptr;
  }
  NestingGuard guard(*this);
  auto* node = make<Match>(start);
  node->subject = subject;
  const std::size_t from = mark();
  ProgressGuard progress;
  while (at_keyword(KeywordKind::Case)) {
    progress.check(progress_position());
    auto* match_case = make<MatchCase>(tok().start);
    advance();
    match_case->pattern = parse_case_patterns();
    if (eat_keyword(KeywordKind::If)) match_case->guard = parse_named_expression();
    expect(TokenKind::Colon);
    match_case->body = parse_block();
    push(finish(match_case));
  }
  node->cases = take<MatchCase>(from);
  if (!eat(TokenKind::Dedent) && !at(TokenKind::EndOfInput)) fail();
  return finish(node);
}

// subject_expr: star_named_expression ',' star_named_expressions? | named_expression
// Accepts more: a lone starred subject (`match *a:`).
Node* Parser::parse_match_subject() {
  const std::uint32_t start = tok().start;
  Node* first = parse_star_named_expression();
  if (!at(TokenKind::Comma)) return first;
  return finish(comma_tuple(
      start, first, [this] { return parse_star_named_expression(); }, [this] { return !can_start_expression(tok()); }));
}

// type_params: '[' type_param_seq ']'
// type_param_seq: ','.type_param+ [',']
// type_param:
//     | NAME [type_param_bound] [type_param_default]
//     | '*' NAME [type_param_starred_default]
//     | '**' NAME [type_param_default]
// type_param_bound: ':' expression
// type_param_default: '=' expression
// type_param_starred_default: '=' star_expression
// Accepts more: an empty list (`class C[]:`).
TypeParams* Parser::parse_type_params() {
  auto* node = make<TypeParams>(tok().start);
  advance();  // [
  NestingGuard guard(*this);
  const std::size_t from = mark();
  parse_comma_list(
      [this] {
        const std::uint32_t start = tok().start;
        if (eat(TokenKind::Star)) {
          auto* param = make<TypeVarTuple>(start);
          param->name = parse_identifier();
          if (eat(TokenKind::Equal)) param->default_value = parse_star_expression();
          push(finish(param));
        } else if (eat(TokenKind::DoubleStar)) {
          auto* param = make<ParamSpec>(start);
          param->name = parse_identifier();
          if (eat(TokenKind::Equal)) param->default_value = parse_expression();
          push(finish(param));
        } else {
          auto* param = make<TypeVar>(start);
          param->name = parse_identifier();
          if (eat(TokenKind::Colon)) param->bound = parse_expression();
          if (eat(TokenKind::Equal)) param->default_value = parse_expression();
          push(finish(param));
        }
      },
      [this] { return at(TokenKind::RightBracket) || at(TokenKind::EndOfInput); });
  node->params = take<Node>(from);
  expect(TokenKind::RightBracket);
  return finish(node);
}

// param: NAME annotation?
// param_star_annotation: NAME star_annotation     (`star_annotation`)
// lambda_param: NAME                              (`is_lambda`)
// annotation: ':' expression
// star_annotation: ':' star_expression
Parameter* Parser::parse_parameter(bool is_lambda, bool star_annotation) {
  auto* parameter = make<Parameter>(tok().start);
  parameter->name = parse_identifier();
  if (!is_lambda && eat(TokenKind::Colon)) {
    parameter->annotation = star_annotation && at(TokenKind::Star) ? parse_star_expression() : parse_expression();
  }
  return finish(parameter);
}

// params: parameters
// parameters:
//     | slash_no_default param_no_default* param_with_default* [star_etc]
//     | slash_with_default param_with_default* [star_etc]
//     | param_no_default+ param_with_default* [star_etc]
//     | param_with_default+ [star_etc]
//     | star_etc
// slash_no_default: param_no_default+ '/' ',' | param_no_default+ '/' &')'
// slash_with_default: param_no_default* param_with_default+ '/' ',' | param_no_default* param_with_default+ '/' &')'
// star_etc:
//     | '*' param_no_default param_maybe_default* [kwds]
//     | '*' param_no_default_star_annotation param_maybe_default* [kwds]
//     | '*' ',' param_maybe_default+ [kwds]
//     | kwds
// kwds: '**' param_no_default
// param_no_default: param ',' | param &')'
// param_with_default: param default ',' | param default &')'
// param_maybe_default: param default? ',' | param default? &')'
// default: '=' expression
// and lambda_params, the same with lambda_ rules that end at ':' instead of
// ')'. Up to the closing parenthesis or the colon, which the caller reads.
// Accepts more: the order rules are checked only where the list would
// otherwise be ambiguous (`def f(a=1, b)`, `def f(**k, a)` and a bare `*`
// at the end are accepted).
Parameters* Parser::parse_parameters(bool is_lambda, std::uint32_t start) {
  auto* parameters = make<Parameters>(start);
  const TokenKind closer = is_lambda ? TokenKind::Colon : TokenKind::RightParen;
  const std::size_t from = mark();
  bool seen_slash = false;
  bool seen_star = false;
  parse_comma_list(
      [&] {
        if (at(TokenKind::Slash)) {
          if (seen_slash || seen_star) fail();
          advance();
          parameters->posonlyargs = take<ParameterWithDefault>(from);
          seen_slash = true;
        } else if (at(TokenKind::Star)) {
          if (seen_star) fail();
          advance();
          parameters->args = take<ParameterWithDefault>(from);
          seen_star = true;
          if (!at(TokenKind::Comma) && !at(closer)) parameters->vararg = parse_parameter(is_lambda, true);
        } else if (at(TokenKind::DoubleStar)) {
          advance();
          parameters->kwarg = parse_parameter(is_lambda, false);
        } else {
          auto* with_default = make<ParameterWithDefault>(tok().start);
          with_default->parameter = parse_parameter(is_lambda, false);
          if (eat(TokenKind::Equal)) {
            NestingGuard guard(*this);
            with_default->default_value = parse_expression();
          }
          push(finish(with_default));
        }
      },
      [&] { return at(closer) || at(TokenKind::EndOfInput); });
  if (seen_star) {
    parameters->kwonlyargs = take<ParameterWithDefault>(from);
  } else {
    parameters->args = take<ParameterWithDefault>(from);
  }
  return finish(parameters);
}

}  // namespace python
