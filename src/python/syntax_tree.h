#pragma once
// The Python syntax tree. Node kinds carry the names of Python's grammar and
// `ast` module (`FunctionDef`, `Call`, `Name`, ...) plus auxiliary nodes for
// the parts that `ast` keeps as plain values or position-less records:
// decorators, aliases, keywords, argument and parameter lists, parameters,
// comprehensions, with-items, match cases, elif/else clauses, exception
// handlers, type parameters, pattern arguments and keywords, identifiers,
// the literal parts of strings and format specifications.
//
// Every node knows its byte range in the source (u32 offsets, `start`
// inclusive, `end` exclusive). Starts follow CPython's `ast`: a node built
// from a parenthesised operand starts at the parenthesis (`(a).b`), while a
// parenthesised expression itself starts inside (`(a)` is the name at `a`);
// a decorated definition starts at `def`, `async` or `class`, behind its
// decorators. All nodes live in the arena of their `SyntaxTree` and are freed
// with it; texts are views into the tree's copy of the source or its arena.
//
// Texts: identifiers (`Name::id`, `Identifier::id`) are NFKC-normalised as
// Python does. String values are decoded (escapes processed): text values are
// UTF-8, where a lone surrogate written as an escape takes the generalised
// three-byte form; bytes values are the raw bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace python {

enum class NodeKind : std::uint8_t {
  Module,
  // Statements.
  FunctionDef,  // also `async def` (`is_async`)
  ClassDef,
  Return,
  Delete,
  Assign,
  AugAssign,
  AnnAssign,
  TypeAlias,
  For,  // also `async for`
  While,
  If,
  With,  // also `async with`
  Match,
  Raise,
  Try,  // also `try` with `except*` (`is_star`)
  Assert,
  Import,
  ImportFrom,
  Global,
  Nonlocal,
  Expr,
  Pass,
  Break,
  Continue,
  // Expressions.
  BoolOp,
  NamedExpr,
  BinOp,
  UnaryOp,
  Lambda,
  IfExp,
  Dict,
  Set,
  ListComp,
  SetComp,
  DictComp,
  GeneratorExp,
  Await,
  Yield,
  YieldFrom,
  Compare,
  Call,
  FormattedValue,  // a replacement field of an f-string
  Interpolation,   // a replacement field of a t-string
  JoinedStr,       // an f-string, or an implicit concatenation holding one
  TemplateStr,     // a t-string, or an implicit concatenation holding one
  Constant,
  Attribute,
  Subscript,
  Starred,
  Name,
  List,
  Tuple,
  Slice,
  // Patterns.
  MatchValue,
  MatchSingleton,
  MatchSequence,
  MatchMapping,
  MatchClass,
  MatchStar,
  MatchAs,
  MatchOr,
  // Auxiliary nodes.
  ExceptHandler,
  Decorator,
  Alias,
  Keyword,
  Arguments,
  Parameters,
  Parameter,
  ParameterWithDefault,
  Comprehension,
  WithItem,
  MatchCase,
  ElifElseClause,
  TypeParams,
  TypeVar,
  ParamSpec,
  TypeVarTuple,
  PatternArguments,
  PatternKeyword,
  Identifier,
  StringLiteral,  // one literal part of a string, bytes, f-string or t-string
  FormatSpec,     // the format specification of a replacement field
};

std::string_view node_kind_name(NodeKind kind);

struct Node {
  NodeKind kind;
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  explicit Node(NodeKind node_kind) : kind(node_kind) {}
};

// A list of nodes in the arena. Entries are never null, except keys of
// `Dict` entries that unpack a mapping (`**m`).
template <typename T>
struct NodeList {
  T* const* items = nullptr;
  std::uint32_t count = 0;

  std::uint32_t size() const { return count; }
  bool empty() const { return count == 0; }
  T* operator[](std::uint32_t i) const { return items[i]; }
  T* const* begin() const { return items; }
  T* const* end() const { return items + count; }
};

enum class ExprContext : std::uint8_t { Load, Store, Del };
enum class BoolOperator : std::uint8_t { And, Or };
enum class Operator : std::uint8_t {
  Add,
  Sub,
  Mult,
  MatMult,
  Div,
  Mod,
  Pow,
  LShift,
  RShift,
  BitOr,
  BitXor,
  BitAnd,
  FloorDiv
};
enum class UnaryOperator : std::uint8_t { Invert, Not, UAdd, USub };
enum class CmpOperator : std::uint8_t { Eq, NotEq, Lt, LtE, Gt, GtE, Is, IsNot, In, NotIn };
enum class ConstantKind : std::uint8_t { None, True, False, Ellipsis, Int, Float, Complex, Str, Bytes };

// `KIND` ties each node type to its kind for `node_cast`.
#define PYTHON_NODE(Type)                          \
  static constexpr NodeKind KIND = NodeKind::Type; \
  Type() : Node(NodeKind::Type) {}

struct Identifier : Node {
  PYTHON_NODE(Identifier)
  std::string_view id;
};

struct StringLiteral : Node {
  PYTHON_NODE(StringLiteral)
  std::string_view value;  // decoded
  bool is_bytes = false;
  bool is_raw = false;
};

struct Module : Node {
  PYTHON_NODE(Module)
  NodeList<Node> body;
};

// ---- Auxiliary nodes -------------------------------------------------------

struct Decorator : Node {
  PYTHON_NODE(Decorator)
  Node* expression = nullptr;
};

struct Alias : Node {
  PYTHON_NODE(Alias)
  Identifier* name = nullptr;    // dotted name as written ("a.b.c"), or "*"
  Identifier* asname = nullptr;  // optional
};

struct Keyword : Node {
  PYTHON_NODE(Keyword)
  Identifier* arg = nullptr;  // none for `**mapping`
  Node* value = nullptr;
};

// The bracketed argument list of a call or of a class definition.
struct Arguments : Node {
  PYTHON_NODE(Arguments)
  NodeList<Node> args;  // positional arguments, `*iterable` as `Starred`
  NodeList<Keyword> keywords;
};

struct Parameter : Node {
  PYTHON_NODE(Parameter)
  Identifier* name = nullptr;
  Node* annotation = nullptr;  // optional; may be `Starred` for `*args: *Ts`
};

struct ParameterWithDefault : Node {
  PYTHON_NODE(ParameterWithDefault)
  Parameter* parameter = nullptr;
  Node* default_value = nullptr;  // optional
};

struct Parameters : Node {
  PYTHON_NODE(Parameters)
  NodeList<ParameterWithDefault> posonlyargs;
  NodeList<ParameterWithDefault> args;
  Parameter* vararg = nullptr;  // optional
  NodeList<ParameterWithDefault> kwonlyargs;
  Parameter* kwarg = nullptr;  // optional
};

struct Comprehension : Node {
  PYTHON_NODE(Comprehension)
  Node* target = nullptr;
  Node* iter = nullptr;
  NodeList<Node> ifs;
  bool is_async = false;
};

struct WithItem : Node {
  PYTHON_NODE(WithItem)
  Node* context_expr = nullptr;
  Node* optional_vars = nullptr;  // optional
};

struct MatchCase : Node {
  PYTHON_NODE(MatchCase)
  Node* pattern = nullptr;
  Node* guard = nullptr;  // optional
  NodeList<Node> body;
};

// An `elif` clause (with a test) or the `else` clause (without) of an `if`.
struct ElifElseClause : Node {
  PYTHON_NODE(ElifElseClause)
  Node* test = nullptr;
  NodeList<Node> body;
};

struct ExceptHandler : Node {
  PYTHON_NODE(ExceptHandler)
  Node* type = nullptr;        // optional
  Identifier* name = nullptr;  // optional
  NodeList<Node> body;
};

struct TypeParams : Node {
  PYTHON_NODE(TypeParams)
  NodeList<Node> params;  // TypeVar, ParamSpec, TypeVarTuple
};

struct TypeVar : Node {
  PYTHON_NODE(TypeVar)
  Identifier* name = nullptr;
  Node* bound = nullptr;          // optional
  Node* default_value = nullptr;  // optional
};

struct ParamSpec : Node {
  PYTHON_NODE(ParamSpec)
  Identifier* name = nullptr;
  Node* default_value = nullptr;  // optional
};

struct TypeVarTuple : Node {
  PYTHON_NODE(TypeVarTuple)
  Identifier* name = nullptr;
  Node* default_value = nullptr;  // optional
};

struct PatternKeyword : Node {
  PYTHON_NODE(PatternKeyword)
  Identifier* attr = nullptr;
  Node* pattern = nullptr;
};

struct PatternArguments : Node {
  PYTHON_NODE(PatternArguments)
  NodeList<Node> patterns;
  NodeList<PatternKeyword> keywords;
};

struct FormatSpec : Node {
  PYTHON_NODE(FormatSpec)
  NodeList<Node> parts;  // StringLiteral, FormattedValue or Interpolation
};

// ---- Statements ------------------------------------------------------------

struct FunctionDef : Node {
  PYTHON_NODE(FunctionDef)
  bool is_async = false;
  NodeList<Decorator> decorators;
  Identifier* name = nullptr;
  TypeParams* type_params = nullptr;  // optional
  Parameters* parameters = nullptr;
  Node* returns = nullptr;  // optional
  NodeList<Node> body;
};

struct ClassDef : Node {
  PYTHON_NODE(ClassDef)
  NodeList<Decorator> decorators;
  Identifier* name = nullptr;
  TypeParams* type_params = nullptr;  // optional
  Arguments* arguments = nullptr;     // optional: bases and keywords
  NodeList<Node> body;
};

struct Return : Node {
  PYTHON_NODE(Return)
  Node* value = nullptr;  // optional
};

struct Delete : Node {
  PYTHON_NODE(Delete)
  NodeList<Node> targets;
};

struct Assign : Node {
  PYTHON_NODE(Assign)
  NodeList<Node> targets;
  Node* value = nullptr;
};

struct AugAssign : Node {
  PYTHON_NODE(AugAssign)
  Node* target = nullptr;
  Operator op = Operator::Add;
  Node* value = nullptr;
};

struct AnnAssign : Node {
  PYTHON_NODE(AnnAssign)
  Node* target = nullptr;
  Node* annotation = nullptr;
  Node* value = nullptr;  // optional
  bool simple = false;    // the target is a name without parentheses
};

struct TypeAlias : Node {
  PYTHON_NODE(TypeAlias)
  Node* name = nullptr;  // a Name
  TypeParams* type_params = nullptr;
  Node* value = nullptr;
};

struct For : Node {
  PYTHON_NODE(For)
  bool is_async = false;
  Node* target = nullptr;
  Node* iter = nullptr;
  NodeList<Node> body;
  NodeList<Node> orelse;
};

struct While : Node {
  PYTHON_NODE(While)
  Node* test = nullptr;
  NodeList<Node> body;
  NodeList<Node> orelse;
};

struct If : Node {
  PYTHON_NODE(If)
  Node* test = nullptr;
  NodeList<Node> body;
  NodeList<ElifElseClause> elif_else_clauses;
};

struct With : Node {
  PYTHON_NODE(With)
  bool is_async = false;
  NodeList<WithItem> items;
  NodeList<Node> body;
};

struct Match : Node {
  PYTHON_NODE(Match)
  Node* subject = nullptr;
  NodeList<MatchCase> cases;
};

struct Raise : Node {
  PYTHON_NODE(Raise)
  Node* exc = nullptr;    // optional
  Node* cause = nullptr;  // optional
};

struct Try : Node {
  PYTHON_NODE(Try)
  NodeList<Node> body;
  NodeList<ExceptHandler> handlers;
  NodeList<Node> orelse;
  NodeList<Node> finalbody;
  bool is_star = false;
};

struct Assert : Node {
  PYTHON_NODE(Assert)
  Node* test = nullptr;
  Node* msg = nullptr;  // optional
};

struct Import : Node {
  PYTHON_NODE(Import)
  NodeList<Alias> names;
};

struct ImportFrom : Node {
  PYTHON_NODE(ImportFrom)
  Identifier* module = nullptr;  // optional: dotted name as written
  NodeList<Alias> names;
  std::uint32_t level = 0;  // number of leading dots
};

struct Global : Node {
  PYTHON_NODE(Global)
  NodeList<Identifier> names;
};

struct Nonlocal : Node {
  PYTHON_NODE(Nonlocal)
  NodeList<Identifier> names;
};

struct Expr : Node {
  PYTHON_NODE(Expr)
  Node* value = nullptr;
};

struct Pass : Node {
  PYTHON_NODE(Pass)
};

struct Break : Node {
  PYTHON_NODE(Break)
};

struct Continue : Node {
  PYTHON_NODE(Continue)
};

// ---- Expressions -----------------------------------------------------------

struct BoolOp : Node {
  PYTHON_NODE(BoolOp)
  BoolOperator op = BoolOperator::And;
  NodeList<Node> values;
};

struct NamedExpr : Node {
  PYTHON_NODE(NamedExpr)
  Node* target = nullptr;
  Node* value = nullptr;
};

struct BinOp : Node {
  PYTHON_NODE(BinOp)
  Node* left = nullptr;
  Operator op = Operator::Add;
  Node* right = nullptr;
};

struct UnaryOp : Node {
  PYTHON_NODE(UnaryOp)
  UnaryOperator op = UnaryOperator::Not;
  Node* operand = nullptr;
};

struct Lambda : Node {
  PYTHON_NODE(Lambda)
  Parameters* parameters = nullptr;  // optional: none for `lambda: ...`
  Node* body = nullptr;
};

struct IfExp : Node {
  PYTHON_NODE(IfExp)
  Node* test = nullptr;
  Node* body = nullptr;
  Node* orelse = nullptr;
};

// `keys[i]` is null for an entry `**values[i]`.
struct Dict : Node {
  PYTHON_NODE(Dict)
  NodeList<Node> keys;
  NodeList<Node> values;
};

struct Set : Node {
  PYTHON_NODE(Set)
  NodeList<Node> elts;
};

struct ListComp : Node {
  PYTHON_NODE(ListComp)
  Node* elt = nullptr;
  NodeList<Comprehension> generators;
};

struct SetComp : Node {
  PYTHON_NODE(SetComp)
  Node* elt = nullptr;
  NodeList<Comprehension> generators;
};

struct DictComp : Node {
  PYTHON_NODE(DictComp)
  Node* key = nullptr;
  Node* value = nullptr;
  NodeList<Comprehension> generators;
};

struct GeneratorExp : Node {
  PYTHON_NODE(GeneratorExp)
  Node* elt = nullptr;
  NodeList<Comprehension> generators;
};

struct Await : Node {
  PYTHON_NODE(Await)
  Node* value = nullptr;
};

struct Yield : Node {
  PYTHON_NODE(Yield)
  Node* value = nullptr;  // optional
};

struct YieldFrom : Node {
  PYTHON_NODE(YieldFrom)
  Node* value = nullptr;
};

struct Compare : Node {
  PYTHON_NODE(Compare)
  Node* left = nullptr;
  const CmpOperator* ops = nullptr;  // one per comparator
  NodeList<Node> comparators;
};

struct Call : Node {
  PYTHON_NODE(Call)
  Node* func = nullptr;
  Arguments* arguments = nullptr;
  // The positional arguments and the keyword arguments, as `ast` has them.
  const NodeList<Node>& args() const { return arguments->args; }
  const NodeList<Keyword>& keywords() const { return arguments->keywords; }
};

// Conversion of a replacement field: none (-1), or 's', 'r' or 'a'.
inline constexpr int NO_CONVERSION = -1;

struct FormattedValue : Node {
  PYTHON_NODE(FormattedValue)
  Node* value = nullptr;
  int conversion = NO_CONVERSION;
  FormatSpec* format_spec = nullptr;  // optional
  bool self_documenting = false;      // written with `=` (`f"{x=}"`)
};

struct Interpolation : Node {
  PYTHON_NODE(Interpolation)
  Node* value = nullptr;
  std::string_view text;  // the expression as written
  int conversion = NO_CONVERSION;
  FormatSpec* format_spec = nullptr;  // optional
  bool self_documenting = false;
};

// The parts, in source order, of an implicitly concatenated sequence of
// literals holding at least one f-string: `StringLiteral` for every plain
// literal and every literal piece of an f-string, `FormattedValue` for every
// replacement field.
struct JoinedStr : Node {
  PYTHON_NODE(JoinedStr)
  NodeList<Node> parts;
};

// Like `JoinedStr` for a sequence holding at least one t-string; replacement
// fields are `Interpolation`s.
struct TemplateStr : Node {
  PYTHON_NODE(TemplateStr)
  NodeList<Node> parts;
};

// A literal. Strings and bytes keep each literal of an implicit concatenation
// as one `StringLiteral` part; `string_value()` joins them.
struct Constant : Node {
  PYTHON_NODE(Constant)
  ConstantKind value_kind = ConstantKind::None;
  // Integers: the value when it fits 64 bits, otherwise `int_too_large`.
  std::uint64_t int_value = 0;
  bool int_too_large = false;
  NodeList<StringLiteral> parts;

  bool is_string() const { return value_kind == ConstantKind::Str; }
  std::string string_value() const;
};

struct Attribute : Node {
  PYTHON_NODE(Attribute)
  Node* value = nullptr;
  Identifier* attr = nullptr;
  ExprContext ctx = ExprContext::Load;
};

struct Subscript : Node {
  PYTHON_NODE(Subscript)
  Node* value = nullptr;
  Node* slice = nullptr;
  ExprContext ctx = ExprContext::Load;
};

struct Starred : Node {
  PYTHON_NODE(Starred)
  Node* value = nullptr;
  ExprContext ctx = ExprContext::Load;
};

struct Name : Node {
  PYTHON_NODE(Name)
  std::string_view id;
  ExprContext ctx = ExprContext::Load;
};

struct List : Node {
  PYTHON_NODE(List)
  NodeList<Node> elts;
  ExprContext ctx = ExprContext::Load;
};

struct Tuple : Node {
  PYTHON_NODE(Tuple)
  NodeList<Node> elts;
  ExprContext ctx = ExprContext::Load;
  bool parenthesized = false;
};

struct Slice : Node {
  PYTHON_NODE(Slice)
  Node* lower = nullptr;  // optional
  Node* upper = nullptr;  // optional
  Node* step = nullptr;   // optional
};

// ---- Patterns --------------------------------------------------------------

struct MatchValue : Node {
  PYTHON_NODE(MatchValue)
  Node* value = nullptr;
};

struct MatchSingleton : Node {
  PYTHON_NODE(MatchSingleton)
  ConstantKind value = ConstantKind::None;  // None, True or False
};

struct MatchSequence : Node {
  PYTHON_NODE(MatchSequence)
  NodeList<Node> patterns;
};

struct MatchMapping : Node {
  PYTHON_NODE(MatchMapping)
  NodeList<Node> keys;
  NodeList<Node> patterns;
  Identifier* rest = nullptr;  // optional: `**rest`
};

struct MatchClass : Node {
  PYTHON_NODE(MatchClass)
  Node* cls = nullptr;
  PatternArguments* arguments = nullptr;
};

struct MatchStar : Node {
  PYTHON_NODE(MatchStar)
  Identifier* name = nullptr;  // none for `*_`
};

struct MatchAs : Node {
  PYTHON_NODE(MatchAs)
  Node* pattern = nullptr;     // optional
  Identifier* name = nullptr;  // none for the wildcard `_`
};

struct MatchOr : Node {
  PYTHON_NODE(MatchOr)
  NodeList<Node> patterns;
};

#undef PYTHON_NODE

// The node as `T` when it is of T's kind, else null.
template <typename T>
const T* node_cast(const Node* node) {
  return node != nullptr && node->kind == T::KIND ? static_cast<const T*>(node) : nullptr;
}

// Appends the direct children of `node` to `out`, in source order (the order
// in which they stand in the script; a decorated definition's decorators
// first). Null optional fields are skipped.
void append_children(const Node& node, std::vector<const Node*>& out);

std::vector<const Node*> children(const Node& node);

}  // namespace python
