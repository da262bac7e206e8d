#pragma once
// The recursive-descent parser behind `parse_module`; internal to src/python.
// Statements, expressions, string literals and patterns are parsed in
// parser.cc, parser_expressions.cc, parser_strings.cc and parser_patterns.cc.
//
// Above each parse function stands the rule it reads from CPython's grammar
// (Grammar/python.gram: its PEG notation and rule names), without the type
// comments and the invalid_ rules, which exist there only for messages. A
// function that accepts more than its rule says so: accepting more than
// Python is harmless, a script Python refuses never runs.
//
// Error handling: the first error of a statement sets `failed_`; from then on
// the parser sees only `EndOfInput`, so every loop ends and every function
// returns at once (with a placeholder node). The statement loop then drops the
// statement and skips to the next logical line. Speculative parses (used to
// tell `match` statements and parenthesised with-items apart) record no errors
// and are rolled back when they fail.
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "python/arena.h"
#include "python/progress_guard.h"
#include "python/string_decoder.h"
#include "python/syntax_error.h"
#include "python/syntax_tree.h"
#include "python/token.h"
#include "python/unknown_character_name.h"

namespace python {

class Parser {
 public:
  Parser(std::string_view source, Arena& arena, std::vector<SyntaxError>& errors);
  Module* parse_module();
  // The unknown names of named escapes in the literals parsed, in source
  // order, each once (a speculative parse may have decoded a literal twice).
  std::vector<UnknownCharacterName> take_unknown_names();

 private:
  friend class NestingGuard;

  struct Pending {  // a lambda or conditional expression waiting for its last operand
    bool is_lambda = false;
    std::uint32_t start = 0;
    Parameters* parameters = nullptr;
    Node* body = nullptr;
    Node* test = nullptr;
  };
  struct Prefix {
    UnaryOperator op;
    std::uint32_t start;
  };
  struct PowerOperand {
    std::size_t prefix_mark;
    Node* base;
    std::uint32_t start;
  };
  struct State {
    std::size_t pos;
    std::uint32_t prev_end;
    std::size_t scratch;
  };

  // ---- Tokens ----
  const Token& tok() const { return failed_ ? end_token_ : tokens_[pos_]; }
  const Token& peek(std::size_t n) const;
  TokenKind kind() const { return tok().kind; }
  bool at(TokenKind k) const { return tok().kind == k; }
  bool at_keyword(KeywordKind k) const { return tok().kind == TokenKind::Name && tok().keyword == k; }
  void advance();
  bool eat(TokenKind k);
  bool eat_keyword(KeywordKind k);
  void expect(TokenKind k);
  void expect_keyword(KeywordKind k);
  static bool is_name(const Token& token);
  static bool can_start_expression(const Token& token);
  std::string_view text(const Token& token) const { return source_.substr(token.start, token.end - token.start); }
  // The position a loop's `ProgressGuard` checks. A failed parse counts as
  // progress once: from then on the parser sees only `EndOfInput`, so every
  // loop must end within one more pass.
  std::size_t progress_position() const { return failed_ ? std::numeric_limits<std::size_t>::max() : pos_; }

  // ---- Errors and recovery ----
  void fail(SyntaxErrorKind kind = SyntaxErrorKind::InvalidSyntax);
  void fail_at(SyntaxErrorKind kind, std::uint32_t start, std::uint32_t end);
  void recover(std::size_t statement_pos);
  void skip_block();
  State save() const { return State{pos_, prev_end_, scratch_.size()}; }
  void restore(const State& state);

  // ---- Nodes ----
  template <typename T>
  T* make(std::uint32_t start) {
    T* node = arena_.make<T>();
    node->start = start;
    node->end = start;
    return node;
  }
  template <typename T>
  T* finish(T* node) {
    node->end = prev_end_ > node->start ? prev_end_ : node->start;
    return node;
  }
  std::size_t mark() const { return scratch_.size(); }
  void push(Node* node) { scratch_.push_back(node); }
  template <typename T>
  NodeList<T> take(std::size_t from) {
    const auto count = static_cast<std::uint32_t>(scratch_.size() - from);
    T** items = arena_.make_array<T*>(count);
    for (std::uint32_t i = 0; i < count; ++i) items[i] = static_cast<T*>(scratch_[from + i]);
    scratch_.resize(from);
    return NodeList<T>{items, count};
  }
  // Every comma-separated list: `element` parses one element and pushes what
  // it made. `ends` is asked before each element, the first one included,
  // whether the list is over: true before the first means an empty list, true
  // after a comma means a trailing comma. Where the grammar allows neither,
  // `ends` stays false and the element's own parse reports the error. A
  // caller that has parsed the first element itself eats the comma after it
  // and lets this parse the rest. (The grammar's `','.element+ [',']`.)
  template <typename Element, typename Ends>
  void parse_comma_list(Element element, Ends ends) {
    ProgressGuard progress;
    while (!ends()) {
      progress.check(progress_position());
      element();
      if (!eat(TokenKind::Comma)) break;
    }
  }
  // A Tuple starting at `start` of `first` and the elements after the comma
  // that follows it (the caller is at that comma); `ends` as above. The
  // caller finishes the tuple.
  template <typename Element, typename Ends>
  Tuple* comma_tuple(std::uint32_t start, Node* first, Element element, Ends ends) {
    auto* tuple = make<Tuple>(start);
    const std::size_t from = mark();
    push(first);
    if (eat(TokenKind::Comma)) parse_comma_list([&] { push(element()); }, ends);
    tuple->elts = take<Node>(from);
    return tuple;
  }
  // Takes the nodes pushed since `from` as two lists, each in source order:
  // the `KeywordNode`s (`Keyword` of a call, `PatternKeyword` of a class
  // pattern) and the positional ones before, between and after them.
  template <typename KeywordNode>
  std::pair<NodeList<Node>, NodeList<KeywordNode>> take_positional_and_keywords(std::size_t from) {
    const auto total = static_cast<std::uint32_t>(scratch_.size() - from);
    std::uint32_t keyword_count = 0;
    for (std::uint32_t i = 0; i < total; ++i) {
      if (scratch_[from + i]->kind == KeywordNode::KIND) ++keyword_count;
    }
    Node** positional = arena_.make_array<Node*>(total - keyword_count);
    KeywordNode** keywords = arena_.make_array<KeywordNode*>(keyword_count);
    std::uint32_t p = 0;
    std::uint32_t k = 0;
    for (std::uint32_t i = 0; i < total; ++i) {
      Node* node = scratch_[from + i];
      if (node->kind == KeywordNode::KIND) {
        keywords[k++] = static_cast<KeywordNode*>(node);
      } else {
        positional[p++] = node;
      }
    }
    scratch_.resize(from);
    return {NodeList<Node>{positional, p}, NodeList<KeywordNode>{keywords, k}};
  }
  // Takes the nodes pushed since `from`, pushed two by two, as two lists:
  // the first of each pair (keys) and the second (values or patterns).
  std::pair<NodeList<Node>, NodeList<Node>> take_pairs(std::size_t from) {
    const auto pairs = static_cast<std::uint32_t>((scratch_.size() - from) / 2);
    Node** firsts = arena_.make_array<Node*>(pairs);
    Node** seconds = arena_.make_array<Node*>(pairs);
    for (std::uint32_t i = 0; i < pairs; ++i) {
      firsts[i] = scratch_[from + 2 * i];
      seconds[i] = scratch_[from + 2 * i + 1];
    }
    scratch_.resize(from);
    return {NodeList<Node>{firsts, pairs}, NodeList<Node>{seconds, pairs}};
  }
  Node* placeholder();
  std::string_view identifier_text(const Token& token);
  Identifier* parse_identifier();
  Name* parse_name(ExprContext ctx);
  void set_context(Node* target, ExprContext ctx);

  // ---- Statements (parser.cc) ----
  void parse_statements(bool in_block);
  void parse_statement();
  NodeList<Node> parse_block();
  void parse_simple_statements();
  Node* parse_simple_statement();
  Node* parse_expression_statement();
  Node* parse_import();
  Node* parse_from_import();
  Identifier* parse_dotted_name();
  Alias* parse_alias(bool dotted);
  Node* parse_type_alias();
  Node* parse_decorated();
  Node* parse_function_def(std::uint32_t start, NodeList<Decorator> decorators, bool is_async);
  Node* parse_class_def(std::uint32_t start, NodeList<Decorator> decorators);
  template <typename Clause>
  void parse_test_and_block(Clause* clause);
  NodeList<Node> parse_optional_block(KeywordKind keyword);
  Node* parse_if();
  Node* parse_while();
  Node* parse_for(std::uint32_t start, bool is_async);
  Node* parse_with(std::uint32_t start, bool is_async);
  bool parse_parenthesized_with_items();
  WithItem* parse_with_item();
  Node* parse_try();
  Node* try_parse_match();
  Node* parse_match_subject();
  TypeParams* parse_type_params();
  Parameters* parse_parameters(bool is_lambda, std::uint32_t start);
  Parameter* parse_parameter(bool is_lambda, bool star_annotation);

  // ---- Expressions (parser_expressions.cc) ----
  Node* parse_star_expressions();
  Node* parse_star_expression();
  Node* parse_star_named_expression();
  Node* parse_starred_expression();
  Node* parse_named_expression();
  Node* parse_expression();
  Node* parse_disjunction();
  template <std::size_t Level>
  Node* parse_boolean();
  Node* parse_inversion();
  Node* parse_comparison();
  Node* parse_binary(int min_precedence);
  Node* parse_factor();
  Node* apply_prefixes(Node* operand, std::size_t mark);
  Node* parse_await_primary();
  Node* parse_primary();
  Node* parse_atom();
  Node* parse_parenthesized();
  Node* parse_list_display();
  Node* parse_brace_display();
  template <typename Display, typename DisplayComprehension>
  Node* parse_display_after_first(std::uint32_t start, Node* first, TokenKind closer);
  void parse_dict_entry();
  NodeList<Comprehension> parse_comprehensions();
  bool at_comprehension() const;
  Arguments* parse_call_arguments();
  Node* parse_subscript();
  Node* parse_slice();
  Node* parse_yield_expression();
  Node* parse_target_list(ExprContext ctx);
  Node* parse_target();
  Node* parse_number();

  // ---- Strings (parser_strings.cc) ----
  Node* parse_strings();
  StringLiteral* parse_string_token();
  void parse_fstring(bool is_template);
  Node* parse_replacement_field(bool is_template, bool raw);
  StringLiteral* parse_fstring_middle(bool raw, bool collapse_braces);
  void take_decoded(StringLiteral* node, const DecodedString& decoded, std::uint32_t body_start);

  // ---- Patterns (parser_patterns.cc) ----
  Node* parse_case_patterns();
  Node* parse_pattern();
  Node* parse_star_or_pattern();
  Node* parse_closed_pattern();
  Node* parse_sequence_pattern(TokenKind closer, std::uint32_t start);
  Node* parse_mapping_pattern();
  Node* parse_literal_pattern_value();
  Node* parse_name_or_class_pattern();
  Node* parse_pattern_arguments(Node* cls, std::uint32_t start);

  std::string_view source_;
  Arena& arena_;
  std::vector<SyntaxError>& errors_;
  std::vector<UnknownCharacterName> unknown_names_;
  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  std::uint32_t prev_end_ = 0;
  bool failed_ = false;
  bool speculative_ = false;
  std::uint32_t depth_ = 0;
  Token end_token_;
  Node* placeholder_ = nullptr;
  std::vector<Node*> scratch_;
  std::vector<Pending> pending_;
  std::vector<Prefix> prefixes_;
  std::vector<PowerOperand> powers_;
  std::vector<std::uint32_t> keyword_starts_;
  std::vector<CmpOperator> comparisons_;
  std::vector<Node*> context_stack_;
};

// Counts one level of nesting for the lifetime of the guard; past
// `MAX_NESTING_DEPTH` the parse fails.
class NestingGuard {
 public:
  explicit NestingGuard(Parser& parser);
  ~NestingGuard() { --parser_.depth_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  Parser& parser_;
};

}  // namespace python
