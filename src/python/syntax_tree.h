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

// Every kind of node, once: `NodeKind`, `node_kind_name`, `append_children`
// and the tree dump follow from this list. Each kind has a struct of its name below, which
// holds its fields and names its children (`add_children`).
#define PYTHON_NODE_KINDS(X) \
  X(Module)                  \
  /* Statements. */          \
  X(FunctionDef)             \
  X(ClassDef)                \
  X(Return)                  \
  X(Delete)                  \
  X(Assign)                  \
  X(AugAssign)               \
  X(AnnAssign)               \
  X(TypeAlias)               \
  X(For)                     \
  X(While)                   \
  X(If)                      \
  X(With)                    \
  X(Match)                   \
  X(Raise)                   \
  X(Try)                     \
  X(Assert)                  \
  X(Import)                  \
  X(ImportFrom)              \
  X(Global)                  \
  X(Nonlocal)                \
  X(Expr)                    \
  X(Pass)                    \
  X(Break)                   \
  X(Continue)                \
  /* Expressions. */         \
  X(BoolOp)                  \
  X(NamedExpr)               \
  X(BinOp)                   \
  X(UnaryOp)                 \
  X(Lambda)                  \
  X(IfExp)                   \
  X(Dict)                    \
  X(Set)                     \
  X(ListComp)                \
  X(SetComp)                 \
  X(DictComp)                \
  X(GeneratorExp)            \
  X(Await)                   \
  X(Yield)                   \
  X(YieldFrom)               \
  X(Compare)                 \
  X(Call)                    \
  X(FormattedValue)          \
  X(Interpolation)           \
  X(JoinedStr)               \
  X(TemplateStr)             \
  X(Constant)                \
  X(Attribute)               \
  X(Subscript)               \
  X(Starred)                 \
  X(Name)                    \
  X(List)                    \
  X(Tuple)                   \
  X(Slice)                   \
  /* Patterns. */            \
  X(MatchValue)              \
  X(MatchSingleton)          \
  X(MatchSequence)           \
  X(MatchMapping)            \
  X(MatchClass)              \
  X(MatchStar)               \
  X(MatchAs)                 \
  X(MatchOr)                 \
  /* Auxiliary nodes. */     \
  X(ExceptHandler)           \
  X(Decorator)               \
  X(Alias)                   \
  X(Keyword)                 \
  X(Arguments)               \
  X(Parameters)              \
  X(Parameter)               \
  X(ParameterWithDefault)    \
  X(Comprehension)           \
  X(WithItem)                \
  X(MatchCase)               \
  X(ElifElseClause)          \
  X(TypeParams)              \
  X(TypeVar)                 \
  X(ParamSpec)               \
  X(TypeVarTuple)            \
  X(PatternArguments)        \
  X(PatternKeyword)          \
  X(Identifier)              \
  X(StringLiteral)           \
  X(FormatSpec)

enum class NodeKind : std::uint8_t {
#define PYTHON_NODE_KIND_ENUMERATOR(Kind) Kind,
  PYTHON_NODE_KINDS(PYTHON_NODE_KIND_ENUMERATOR)
#undef PYTHON_NODE_KIND_ENUMERATOR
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

// Takes the children of a node in source order (the order in which they
// stand in the script), skipping null optional fields. Each node struct
// names its children, a leaf none, in `add_children(ChildSink&)`: no kind
// can be walked past by mistake.
class ChildSink {
 public:
  explicit ChildSink(std::vector<const Node*>& out) : out_(out) {}

  template <typename... Fields>
  void add(const Fields&... fields) {
    (add_field(fields), ...);
  }

 private:
  void add_field(const Node* node) {
    if (node != nullptr) out_.push_back(node);
  }
  template <typename T>
  void add_field(const NodeList<T>& list) {
    for (const T* node : list) add_field(node);
  }

  std::vector<const Node*>& out_;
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
  void add_children(ChildSink&) const {}
};

// One literal part of a string, bytes, f-string or t-string.
struct StringLiteral : Node {
  PYTHON_NODE(StringLiteral)
  std::string_view value;  // decoded
  bool is_bytes = false;
  bool is_raw = false;
  void add_children(ChildSink&) const {}
};

struct Module : Node {
  PYTHON_NODE(Module)
  NodeList<Node> body;
  void add_children(ChildSink& sink) const { sink.add(body); }
};

// ---- Auxiliary nodes -------------------------------------------------------

struct Decorator : Node {
  PYTHON_NODE(Decorator)
  Node* expression = nullptr;
  void add_children(ChildSink& sink) const { sink.add(expression); }
};

struct Alias : Node {
  PYTHON_NODE(Alias)
  Identifier* name = nullptr;    // dotted name as written ("a.b.c"), or "*"
  Identifier* asname = nullptr;  // optional
  void add_children(ChildSink& sink) const { sink.add(name, asname); }
};

struct Keyword : Node {
  PYTHON_NODE(Keyword)
  Identifier* arg = nullptr;  // none for `**mapping`
  Node* value = nullptr;
  void add_children(ChildSink& sink) const { sink.add(arg, value); }
};

// The bracketed argument list of a call or of a class definition.
struct Arguments : Node {
  PYTHON_NODE(Arguments)
  NodeList<Node> args;  // positional arguments, `*iterable` as `Starred`
  NodeList<Keyword> keywords;
  void add_children(ChildSink& sink) const;  // positional and keyword arguments may interleave
};

struct Parameter : Node {
  PYTHON_NODE(Parameter)
  Identifier* name = nullptr;
  Node* annotation = nullptr;  // optional; may be `Starred` for `*args: *Ts`
  void add_children(ChildSink& sink) const { sink.add(name, annotation); }
};

struct ParameterWithDefault : Node {
  PYTHON_NODE(ParameterWithDefault)
  Parameter* parameter = nullptr;
  Node* default_value = nullptr;  // optional
  void add_children(ChildSink& sink) const { sink.add(parameter, default_value); }
};

struct Parameters : Node {
  PYTHON_NODE(Parameters)
  NodeList<ParameterWithDefault> posonlyargs;
  NodeList<ParameterWithDefault> args;
  Parameter* vararg = nullptr;  // optional
  NodeList<ParameterWithDefault> kwonlyargs;
  Parameter* kwarg = nullptr;  // optional
  void add_children(ChildSink& sink) const { sink.add(posonlyargs, args, vararg, kwonlyargs, kwarg); }
};

struct Comprehension : Node {
  PYTHON_NODE(Comprehension)
  Node* target = nullptr;
  Node* iter = nullptr;
  NodeList<Node> ifs;
  bool is_async = false;
  void add_children(ChildSink& sink) const { sink.add(target, iter, ifs); }
};

struct WithItem : Node {
  PYTHON_NODE(WithItem)
  Node* context_expr = nullptr;
  Node* optional_vars = nullptr;  // optional
  void add_children(ChildSink& sink) const { sink.add(context_expr, optional_vars); }
};

struct MatchCase : Node {
  PYTHON_NODE(MatchCase)
  Node* pattern = nullptr;
  Node* guard = nullptr;  // optional
  NodeList<Node> body;
  void add_children(ChildSink& sink) const { sink.add(pattern, guard, body); }
};

// An `elif` clause (with a test) or the `else` clause (without) of an `if`.
struct ElifElseClause : Node {
  PYTHON_NODE(ElifElseClause)
  Node* test = nullptr;
  NodeList<Node> body;
  void add_children(ChildSink& sink) const { sink.add(test, body); }
};

struct ExceptHandler : Node {
  PYTHON_NODE(ExceptHandler)
  Node* type = nullptr;        // optional
  Identifier* name = nullptr;  // optional
  NodeList<Node> body;
  void add_children(ChildSink& sink) const { sink.add(type, name, body); }
};

struct TypeParams : Node {
  PYTHON_NODE(TypeParams)
  NodeList<Node> params;  // TypeVar, ParamSpec, TypeVarTuple
  void add_children(ChildSink& sink) const { sink.add(params); }
};

struct TypeVar : Node {
  PYTHON_NODE(TypeVar)
  Identifier* name = nullptr;
  Node* bound = nullptr;          // optional
  Node* default_value = nullptr;  // optional
  void add_children(ChildSink& sink) const { sink.add(name, bound, default_value); }
};

struct ParamSpec : Node {
  PYTHON_NODE(ParamSpec)
  Identifier* name = nullptr;
  Node* default_value = nullptr;  // optional
  void add_children(ChildSink& sink) const { sink.add(name, default_value); }
};

struct TypeVarTuple : Node {
  PYTHON_NODE(TypeVarTuple)
  Identifier* name = nullptr;
  Node* default_value = nullptr;  // optional
  void add_children(ChildSink& sink) const { sink.add(name, default_value); }
};

struct PatternKeyword : Node {
  PYTHON_NODE(PatternKeyword)
  Identifier* attr = nullptr;
  Node* pattern = nullptr;
  void add_children(ChildSink& sink) const { sink.add(attr, pattern); }
};

struct PatternArguments : Node {
  PYTHON_NODE(PatternArguments)
  NodeList<Node> patterns;
  NodeList<PatternKeyword> keywords;
  void add_children(ChildSink& sink) const { sink.add(patterns, keywords); }
};

// The format specification of a replacement field.
struct FormatSpec : Node {
  PYTHON_NODE(FormatSpec)
  NodeList<Node> parts;  // StringLiteral, FormattedValue or Interpolation
  void add_children(ChildSink& sink) const { sink.add(parts); }
};

// ---- Statements ------------------------------------------------------------

// Also `async def` (`is_async`).
struct FunctionDef : Node {
  PYTHON_NODE(FunctionDef)
  bool is_async = false;
  NodeList<Decorator> decorators;
  Identifier* name = nullptr;
  TypeParams* type_params = nullptr;  // optional
  Parameters* parameters = nullptr;
  Node* returns = nullptr;  // optional
  NodeList<Node> body;
  void add_children(ChildSink& sink) const { sink.add(decorators, name, type_params, parameters, returns, body); }
};

struct ClassDef : Node {
  PYTHON_NODE(ClassDef)
  NodeList<Decorator> decorators;
  Identifier* name = nullptr;
  TypeParams* type_params = nullptr;  // optional
  Arguments* arguments = nullptr;     // optional: bases and keywords
  NodeList<Node> body;
  void add_children(ChildSink& sink) const { sink.add(decorators, name, type_params, arguments, body); }
};

struct Return : Node {
  PYTHON_NODE(Return)
  Node* value = nullptr;  // optional
  void add_children(ChildSink& sink) const { sink.add(value); }
};

struct Delete : Node {
  PYTHON_NODE(Delete)
  NodeList<Node> targets;
  void add_children(ChildSink& sink) const { sink.add(targets); }
};

struct Assign : Node {
  PYTHON_NODE(Assign)
  NodeList<Node> targets;
  Node* value = nullptr;
  void add_children(ChildSink& sink) const { sink.add(targets, value); }
};

struct AugAssign : Node {
  PYTHON_NODE(AugAssign)
  Node* target = nullptr;
  Operator op = Operator::Add;
  Node* value = nullptr;
  void add_children(ChildSink& sink) const { sink.add(target, value); }
};

struct AnnAssign : Node {
  PYTHON_NODE(AnnAssign)
  Node* target = nullptr;
  Node* annotation = nullptr;
  Node* value = nullptr;  // optional
  bool simple = false;    // the target is a name without parentheses
  void add_children(ChildSink& sink) const { sink.add(target, annotation, value); }
};

struct TypeAlias : Node {
  PYTHON_NODE(TypeAlias)
  Node* name = nullptr;  // a Name
  TypeParams* type_params = nullptr;
  Node* value = nullptr;
  void add_children(ChildSink& sink) const { sink.add(name, type_params, value); }
};

// Also `async for` (`is_async`).
struct For : Node {
  PYTHON_NODE(For)
  bool is_async = false;
  Node* target = nullptr;
  Node* iter = nullptr;
  NodeList<Node> body;
  NodeList<Node> orelse;
  void add_children(ChildSink& sink) const { sink.add(target, iter, body, orelse); }
};

struct While : Node {
  PYTHON_NODE(While)
  Node* test = nullptr;
  NodeList<Node> body;
  NodeList<Node> orelse;
  void add_children(ChildSink& sink) const { sink.add(test, body, orelse); }
};

struct If : Node {
  PYTHON_NODE(If)
  Node* test = nullptr;
  NodeList<Node> body;
  NodeList<ElifElseClause> elif_else_clauses;
  void add_children(ChildSink& sink) const { sink.add(test, body, elif_else_clauses); }
};

// Also `async with` (`is_async`).
struct With : Node {
  PYTHON_NODE(With)
  bool is_async = false;
  NodeList<WithItem> items;
  NodeList<Node> body;
  void add_children(ChildSink& sink) const { sink.add(items, body); }
};

struct Match : Node {
  PYTHON_NODE(Match)
  Node* subject = nullptr;
  NodeList<MatchCase> cases;
  void add_children(ChildSink& sink) const { sink.add(subject, cases); }
};

struct Raise : Node {
  PYTHON_NODE(Raise)
  Node* exc = nullptr;    // optional
  Node* cause = nullptr;  // optional
  void add_children(ChildSink& sink) const { sink.add(exc, cause); }
};

// Also `try` with `except*` (`is_star`).
struct Try : Node {
  PYTHON_NODE(Try)
  NodeList<Node> body;
  NodeList<ExceptHandler> handlers;
  NodeList<Node> orelse;
  NodeList<Node> finalbody;
  bool is_star = false;
  void add_children(ChildSink& sink) const { sink.add(body, handlers, orelse, finalbody); }
};

struct Assert : Node {
  PYTHON_NODE(Assert)
  Node* test = nullptr;
  Node* msg = nullptr;  // optional
  void add_children(ChildSink& sink) const { sink.add(test, msg); }
};

struct Import : Node {
  PYTHON_NODE(Import)
  NodeList<Alias> names;
  void add_children(ChildSink& sink) const { sink.add(names); }
};

struct ImportFrom : Node {
  PYTHON_NODE(ImportFrom)
  Identifier* module = nullptr;  // optional: dotted name as written
  NodeList<Alias> names;
  std::uint32_t level = 0;  // number of leading dots
  void add_children(ChildSink& sink) const { sink.add(module, names); }
};

struct Global : Node {
  PYTHON_NODE(Global)
  NodeList<Identifier> names;
  void add_children(ChildSink& sink) const { sink.add(names); }
};

struct Nonlocal : Node {
  PYTHON_NODE(Nonlocal)
  NodeList<Identifier> names;
  void add_children(ChildSink& sink) const { sink.add(names); }
};

struct Expr : Node {
  PYTHON_NODE(Expr)
  Node* value = nullptr;
  void add_children(ChildSink& sink) const { sink.add(value); }
};

struct Pass : Node {
  PYTHON_NODE(Pass)
  void add_children(ChildSink&) const {}
};

struct Break : Node {
  PYTHON_NODE(Break)
  void add_children(ChildSink&) const {}
};

struct Continue : Node {
  PYTHON_NODE(Continue)
  void add_children(ChildSink&) const {}
};

// ---- Expressions -----------------------------------------------------------

struct BoolOp : Node {
  PYTHON_NODE(BoolOp)
  BoolOperator op = BoolOperator::And;
  NodeList<Node> values;
  void add_children(ChildSink& sink) const { sink.add(values); }
};

struct NamedExpr : Node {
  PYTHON_NODE(NamedExpr)
  Node* target = nullptr;
  Node* value = nullptr;
  void add_children(ChildSink& sink) const { sink.add(target, value); }
};

struct BinOp : Node {
  PYTHON_NODE(BinOp)
  Node* left = nullptr;
  Operator op = Operator::Add;
  Node* right = nullptr;
  void add_children(ChildSink& sink) const { sink.add(left, right); }
};

struct UnaryOp : Node {
  PYTHON_NODE(UnaryOp)
  UnaryOperator op = UnaryOperator::Not;
  Node* operand = nullptr;
  void add_children(ChildSink& sink) const { sink.add(operand); }
};

struct Lambda : Node {
  PYTHON_NODE(Lambda)
  Parameters* parameters = nullptr;  // optional: none for `lambda: ...`
  Node* body = nullptr;
  void add_children(ChildSink& sink) const { sink.add(parameters, body); }
};

struct IfExp : Node {
  PYTHON_NODE(IfExp)
  Node* test = nullptr;
  Node* body = nullptr;
  Node* orelse = nullptr;
  void add_children(ChildSink& sink) const { sink.add(body, test, orelse); }
};

// `keys[i]` is null for an entry `**values[i]`.
struct Dict : Node {
  PYTHON_NODE(Dict)
  NodeList<Node> keys;
  NodeList<Node> values;
  void add_children(ChildSink& sink) const {
    for (std::uint32_t i = 0; i < values.size(); ++i) sink.add(keys[i], values[i]);
  }
};

struct Set : Node {
  PYTHON_NODE(Set)
  NodeList<Node> elts;
  void add_children(ChildSink& sink) const { sink.add(elts); }
};

struct ListComp : Node {
  PYTHON_NODE(ListComp)
  Node* elt = nullptr;
  NodeList<Comprehension> generators;
  void add_children(ChildSink& sink) const { sink.add(elt, generators); }
};

struct SetComp : Node {
  PYTHON_NODE(SetComp)
  Node* elt = nullptr;
  NodeList<Comprehension> generators;
  void add_children(ChildSink& sink) const { sink.add(elt, generators); }
};

struct DictComp : Node {
  PYTHON_NODE(DictComp)
  Node* key = nullptr;
  Node* value = nullptr;
  NodeList<Comprehension> generators;
  void add_children(ChildSink& sink) const { sink.add(key, value, generators); }
};

struct GeneratorExp : Node {
  PYTHON_NODE(GeneratorExp)
  Node* elt = nullptr;
  NodeList<Comprehension> generators;
  void add_children(ChildSink& sink) const { sink.add(elt, generators); }
};

struct Await : Node {
  PYTHON_NODE(Await)
  Node* value = nullptr;
  void add_children(ChildSink& sink) const { sink.add(value); }
};

struct Yield : Node {
  PYTHON_NODE(Yield)
  Node* value = nullptr;  // optional
  void add_children(ChildSink& sink) const { sink.add(value); }
};

struct YieldFrom : Node {
  PYTHON_NODE(YieldFrom)
  Node* value = nullptr;
  void add_children(ChildSink& sink) const { sink.add(value); }
};

struct Compare : Node {
  PYTHON_NODE(Compare)
  Node* left = nullptr;
  const CmpOperator* ops = nullptr;  // one per comparator
  NodeList<Node> comparators;
  void add_children(ChildSink& sink) const { sink.add(left, comparators); }
};

struct Call : Node {
  PYTHON_NODE(Call)
  Node* func = nullptr;
  Arguments* arguments = nullptr;
  // The positional arguments and the keyword arguments, as `ast` has them.
  const NodeList<Node>& args() const { return arguments->args; }
  const NodeList<Keyword>& keywords() const { return arguments->keywords; }
  void add_children(ChildSink& sink) const { sink.add(func, arguments); }
};

// Conversion of a replacement field: none (-1), or 's', 'r' or 'a'.
inline constexpr int NO_CONVERSION = -1;

// A replacement field of an f-string.
struct FormattedValue : Node {
  PYTHON_NODE(FormattedValue)
  Node* value = nullptr;
  int conversion = NO_CONVERSION;
  FormatSpec* format_spec = nullptr;  // optional
  bool self_documenting = false;      // written with `=` (`f"{x=}"`)
  void add_children(ChildSink& sink) const { sink.add(value, format_spec); }
};

// A replacement field of a t-string.
struct Interpolation : Node {
  PYTHON_NODE(Interpolation)
  Node* value = nullptr;
  std::string_view text;  // the expression as written
  int conversion = NO_CONVERSION;
  FormatSpec* format_spec = nullptr;  // optional
  bool self_documenting = false;
  void add_children(ChildSink& sink) const { sink.add(value, format_spec); }
};

// The parts, in source order, of an implicitly concatenated sequence of
// literals holding at least one f-string: `StringLiteral` for every plain
// literal and every literal piece of an f-string, `FormattedValue` for every
// replacement field.
struct JoinedStr : Node {
  PYTHON_NODE(JoinedStr)
  NodeList<Node> parts;
  void add_children(ChildSink& sink) const { sink.add(parts); }
};

// Like `JoinedStr` for a sequence holding at least one t-string; replacement
// fields are `Interpolation`s.
struct TemplateStr : Node {
  PYTHON_NODE(TemplateStr)
  NodeList<Node> parts;
  void add_children(ChildSink& sink) const { sink.add(parts); }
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
  void add_children(ChildSink& sink) const { sink.add(parts); }
};

struct Attribute : Node {
  PYTHON_NODE(Attribute)
  Node* value = nullptr;
  Identifier* attr = nullptr;
  ExprContext ctx = ExprContext::Load;
  void add_children(ChildSink& sink) const { sink.add(value, attr); }
};

struct Subscript : Node {
  PYTHON_NODE(Subscript)
  Node* value = nullptr;
  Node* slice = nullptr;
  ExprContext ctx = ExprContext::Load;
  void add_children(ChildSink& sink) const { sink.add(value, slice); }
};

struct Starred : Node {
  PYTHON_NODE(Starred)
  Node* value = nullptr;
  ExprContext ctx = ExprContext::Load;
  void add_children(ChildSink& sink) const { sink.add(value); }
};

struct Name : Node {
  PYTHON_NODE(Name)
  std::string_view id;
  ExprContext ctx = ExprContext::Load;
  void add_children(ChildSink&) const {}
};

struct List : Node {
  PYTHON_NODE(List)
  NodeList<Node> elts;
  ExprContext ctx = ExprContext::Load;
  void add_children(ChildSink& sink) const { sink.add(elts); }
};

struct Tuple : Node {
  PYTHON_NODE(Tuple)
  NodeList<Node> elts;
  ExprContext ctx = ExprContext::Load;
  bool parenthesized = false;
  void add_children(ChildSink& sink) const { sink.add(elts); }
};

struct Slice : Node {
  PYTHON_NODE(Slice)
  Node* lower = nullptr;  // optional
  Node* upper = nullptr;  // optional
  Node* step = nullptr;   // optional
  void add_children(ChildSink& sink) const { sink.add(lower, upper, step); }
};

// ---- Patterns --------------------------------------------------------------

struct MatchValue : Node {
  PYTHON_NODE(MatchValue)
  Node* value = nullptr;
  void add_children(ChildSink& sink) const { sink.add(value); }
};

struct MatchSingleton : Node {
  PYTHON_NODE(MatchSingleton)
  ConstantKind value = ConstantKind::None;  // None, True or False
  void add_children(ChildSink&) const {}
};

struct MatchSequence : Node {
  PYTHON_NODE(MatchSequence)
  NodeList<Node> patterns;
  void add_children(ChildSink& sink) const { sink.add(patterns); }
};

struct MatchMapping : Node {
  PYTHON_NODE(MatchMapping)
  NodeList<Node> keys;
  NodeList<Node> patterns;
  Identifier* rest = nullptr;  // optional: `**rest`
  void add_children(ChildSink& sink) const {
    for (std::uint32_t i = 0; i < keys.size(); ++i) sink.add(keys[i], i < patterns.size() ? patterns[i] : nullptr);
    sink.add(rest);
  }
};

struct MatchClass : Node {
  PYTHON_NODE(MatchClass)
  Node* cls = nullptr;
  PatternArguments* arguments = nullptr;
  void add_children(ChildSink& sink) const { sink.add(cls, arguments); }
};

struct MatchStar : Node {
  PYTHON_NODE(MatchStar)
  Identifier* name = nullptr;  // none for `*_`
  void add_children(ChildSink& sink) const { sink.add(name); }
};

struct MatchAs : Node {
  PYTHON_NODE(MatchAs)
  Node* pattern = nullptr;     // optional
  Identifier* name = nullptr;  // none for the wildcard `_`
  void add_children(ChildSink& sink) const { sink.add(pattern, name); }
};

struct MatchOr : Node {
  PYTHON_NODE(MatchOr)
  NodeList<Node> patterns;
  void add_children(ChildSink& sink) const { sink.add(patterns); }
};

#undef PYTHON_NODE

// The node as `T` when it is of T's kind, else null.
template <typename T>
const T* node_cast(const Node* node) {
  return node != nullptr && node->kind == T::KIND ? static_cast<const T*>(node) : nullptr;
}

// Appends the direct children of `node` to `out`, in source order (a
// decorated definition's decorators first; see `ChildSink`).
void append_children(const Node& node, std::vector<const Node*>& out);

std::vector<const Node*> children(const Node& node);

}  // namespace python
