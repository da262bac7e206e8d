/*
 * Tests for parse_module and flatten_nodes. Each test parses Python source into a SyntaxTree and
 * checks ok(), the error list, node kinds, decoded literal values, fields or offsets. Most table
 * tests turn the tree into a space-separated string of kinds through kinds(), so an expected
 * string pins both which nodes exist and their order. first_of and the flatten-based walks visit
 * nodes in flatten_nodes order. The last test shows that this order puts each node before its
 * descendants and later children first, so "first" there is not source order.
 */
#include "python/parser.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "python/flatten.h"
#include "python/tree_dump.h"

namespace python {
namespace {

// Node kinds (with contexts and variants) of the module's tree in source
// order, without the module itself.
std::string kinds(const SyntaxTree& tree) {
  // Each dump line after the first is read as whitespace-separated fields. The first field is
  // dropped and the second is kept: the kind with any :context or :variant suffix. For example, "x
  // = 1" renders as "Assign Name:Store Constant".
  std::istringstream lines(dump_tree(tree.module()));
  std::string line;
  std::string out;
  std::getline(lines, line);  // the module
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string depth;
    std::string kind;
    fields >> depth >> kind;
    // Separators go only between kinds, so a module with no statements renders as an empty string.
    if (!out.empty()) out += ' ';
    out += kind;
  }
  return out;
}

// Each error renders as its text, " at ", its start offset and "; ", so one error at offset 4
// gives "<text> at 4; ". The tests stream this after an ok() check so a failure shows what the
// parser reported.
std::string errors_text(const SyntaxTree& tree) {
  std::string out;
  for (const SyntaxError& error : tree.errors()) {
    out += std::string(syntax_error_text(error.kind)) + " at " + std::to_string(error.start) + "; ";
  }
  return out;
}

template <typename T>
const T* first_of(const SyntaxTree& tree) {
  // Returns the first node of type T in flatten_nodes order, or nullptr when none matches. Because
  // that order lists later siblings before earlier ones, with several matches the result can lie
  // later in the source than the earliest match.
  for (const FlatNode& entry : flatten_nodes(tree.module())) {
    if (const T* node = node_cast<T>(entry.node)) return node;
  }
  return nullptr;
}

// One table row: the source to parse and the kinds() string its tree must give. Both are views of
// string literals, so the table owns no storage.
struct Snippet {
  std::string_view source;
  std::string_view kinds;
};

// Syntax of Python 3.12 to 3.14, newer than the CPython of the differential test.
TEST(Parser, NewerSyntaxParsesIntoExpectedKinds) {
  // Besides the newer syntax, rows cover soft keywords used as plain names (match, type, _) and
  // async forms, shown as a :async variant on FunctionDef, With, For and Comprehension. They also
  // cover except*, which marks the Try as :star, and implicit string concatenation, which keeps
  // one StringLiteral per part.
  const Snippet snippets[] = {
      {"type X = int", "TypeAlias Name:Store Name:Load"},
      {"type L[T = int] = list[T]",
       "TypeAlias Name:Store TypeParams TypeVar Identifier Name:Load Subscript:Load Name:Load Name:Load"},
      {"def f[T: int, *Ts, **P = [int]](x: T) -> T: pass",
       "FunctionDef Identifier TypeParams TypeVar Identifier Name:Load TypeVarTuple Identifier ParamSpec Identifier "
       "List:Load Name:Load Parameters ParameterWithDefault Parameter Identifier Name:Load Name:Load Pass"},
      {"class C[T](B): pass", "ClassDef Identifier TypeParams TypeVar Identifier Arguments Name:Load Pass"},
      {"def f(*args: *Ts): pass", "FunctionDef Identifier Parameters Parameter Identifier Starred:Load Name:Load Pass"},
      {"try:\n  pass\nexcept A, B:\n  pass", "Try Pass ExceptHandler Tuple:Load Name:Load Name:Load Pass"},
      {"try:\n  pass\nexcept* E as e:\n  pass", "Try:star Pass ExceptHandler Name:Load Identifier Pass"},
      {"f\"{\"a\" + f'{b}'}\"",
       "Expr JoinedStr FormattedValue BinOp Constant StringLiteral JoinedStr FormattedValue Name:Load"},
      {"f'{x!r:>{w}}' 'y'",
       "Expr JoinedStr FormattedValue Name:Load FormatSpec StringLiteral FormattedValue Name:Load StringLiteral"},
      {"f'{x = }'", "Expr JoinedStr FormattedValue Name:Load"},
      {"f'{\"\\n\".join(x)}'",
       "Expr JoinedStr FormattedValue Call Attribute:Load Constant StringLiteral Identifier Arguments Name:Load"},
      {"f'''{\n  a  # comment\n}'''", "Expr JoinedStr FormattedValue Name:Load"},
      {"f'{f'{f'{x}'}'}'", "Expr JoinedStr FormattedValue JoinedStr FormattedValue JoinedStr FormattedValue Name:Load"},
      {"t'hi {name!s}' 'x'", "Expr TemplateStr StringLiteral Interpolation Name:Load StringLiteral"},
      {"a[*b]", "Expr Subscript:Load Name:Load Tuple:Load Starred:Load Name:Load"},
      {"with (open(a) as f, open(b) as g):\n  pass",
       "With WithItem Call Name:Load Arguments Name:Load Name:Store WithItem Call Name:Load Arguments Name:Load "
       "Name:Store Pass"},
      {"with (a, b) as c:\n  pass", "With WithItem Tuple:Load Name:Load Name:Load Name:Store Pass"},
      {"match p:\n case [1, *rest] | {\"k\": v, **kw} if v:\n  pass\n case Point(x=0, y=_) as pt:\n  pass\n"
       " case -1 + 2j | None | a.b:\n  pass\n case (x, *_):\n  pass",
       "Match Name:Load MatchCase MatchOr MatchSequence MatchValue Constant MatchStar Identifier MatchMapping "
       "Constant StringLiteral MatchAs Identifier Identifier Name:Load Pass MatchCase MatchAs MatchClass Name:Load "
       "PatternArguments PatternKeyword Identifier MatchValue Constant PatternKeyword Identifier MatchAs "
       "Identifier Pass MatchCase MatchOr MatchValue BinOp UnaryOp Constant Constant MatchSingleton MatchValue "
       "Attribute:Load Name:Load Identifier Pass MatchCase MatchSequence MatchAs Identifier MatchStar Pass"},
      {"match = 1\nmatch(x)\ntype = 2\ntype(x)\n_ = 3",
       "Assign Name:Store Constant Expr Call Name:Load Arguments Name:Load Assign Name:Store Constant Expr Call "
       "Name:Load Arguments Name:Load Assign Name:Store Constant"},
      {"async def f():\n  async with a as b:\n    async for x in y:\n      await z",
       "FunctionDef:async Identifier Parameters With:async WithItem Name:Load Name:Store For:async Name:Store "
       "Name:Load Expr Await Name:Load"},
      {"@a.b(c)\n@(d := e)\ndef f(): pass",
       "FunctionDef Decorator Call Attribute:Load Name:Load Identifier Arguments Name:Load Decorator NamedExpr "
       "Name:Store Name:Load Identifier Parameters Pass"},
      {"if a: pass\nelif b: pass\nelse: pass", "If Name:Load Pass ElifElseClause Name:Load Pass ElifElseClause Pass"},
      {"x = lambda a, /, b=1, *c, d, **e: a",
       "Assign Name:Store Lambda Parameters ParameterWithDefault Parameter "
       "Identifier ParameterWithDefault Parameter Identifier Constant Parameter Identifier ParameterWithDefault "
       "Parameter Identifier Parameter Identifier Name:Load"},
      {"f(a, *b, c=1, **d)",
       "Expr Call Name:Load Arguments Name:Load Starred:Load Name:Load Keyword Identifier "
       "Constant Keyword Name:Load"},
      {"[x async for x in y if z]", "Expr ListComp Name:Load Comprehension:async Name:Store Name:Load Name:Load"},
      {"from .. import (a as b, c,)", "ImportFrom Alias Identifier Identifier Alias Identifier"},
      {"del a, b[0], (c.d)", "Delete Name:Del Subscript:Del Name:Load Constant Attribute:Del Name:Load Identifier"},
      {"x: int = 1\n(y): str", "AnnAssign Name:Store Name:Load Constant AnnAssign Name:Store Name:Load"},
      {"global a, b", "Global Identifier Identifier"},
      {"a if b else c if d else e", "Expr IfExp Name:Load Name:Load IfExp Name:Load Name:Load Name:Load"},
      {"x = yield", "Assign Name:Store Yield"},
      {"print(*a, sep='')",
       "Expr Call Name:Load Arguments Starred:Load Name:Load Keyword Identifier Constant "
       "StringLiteral"},
      {"{**a, 'b': 1}", "Expr Dict Name:Load Constant StringLiteral Constant"},
      {"\xef\xbd\x85\xef\xbd\x96\xef\xbd\x81\xef\xbd\x8c(x)", "Expr Call Name:Load Arguments Name:Load"},
  };
  // ok() is checked with EXPECT rather than ASSERT. A row that reports errors still has its kinds
  // compared, and one bad row does not stop the others.
  for (const Snippet& snippet : snippets) {
    const SyntaxTree tree = parse_module(snippet.source);
    EXPECT_TRUE(tree.ok()) << snippet.source << ": " << errors_text(tree);
    EXPECT_EQ(kinds(tree), snippet.kinds) << snippet.source;
  }
}

// A starred element of a subscript takes a whole expression, not only a
// `|` operand as in displays, and the slice is a tuple even when that element
// stands alone.
TEST(Parser, StarredSubscriptElementsTakeWholeExpressions) {
  // In "a[1:2, *not b, *lambda: c,]" the trailing comma still gives one Tuple with the Slice as
  // its first element. "a[*b and c] = d" shows that the Subscript takes :Store while the tuple
  // inside it stays :Load.
  const Snippet snippets[] = {
      {"a[*b if c else d]",
       "Expr Subscript:Load Name:Load Tuple:Load Starred:Load IfExp Name:Load Name:Load Name:Load"},
      {"a[*b or c]", "Expr Subscript:Load Name:Load Tuple:Load Starred:Load BoolOp Name:Load Name:Load"},
      {"a[1, *b if c else d]",
       "Expr Subscript:Load Name:Load Tuple:Load Constant Starred:Load IfExp Name:Load Name:Load Name:Load"},
      {"a[1:2, *not b, *lambda: c,]",
       "Expr Subscript:Load Name:Load Tuple:Load Slice Constant Constant Starred:Load UnaryOp Name:Load "
       "Starred:Load Lambda Name:Load"},
      {"a[*b < c][d]",
       "Expr Subscript:Load Subscript:Load Name:Load Tuple:Load Starred:Load Compare Name:Load Name:Load Name:Load"},
      {"a[*b and c] = d",
       "Assign Subscript:Store Name:Load Tuple:Load Starred:Load BoolOp Name:Load Name:Load Name:Load"},
      {"f(*b or c, *d if e else g)",
       "Expr Call Name:Load Arguments Starred:Load BoolOp Name:Load Name:Load Starred:Load IfExp Name:Load "
       "Name:Load Name:Load"},
  };
  for (const Snippet& snippet : snippets) {
    const SyntaxTree tree = parse_module(snippet.source);
    EXPECT_TRUE(tree.ok()) << snippet.source << ": " << errors_text(tree);
    EXPECT_EQ(kinds(tree), snippet.kinds) << snippet.source;
  }
}

// What Python refuses by a grammar rule must give a syntax error.
TEST(Parser, RefusedSnippetsGiveSyntaxErrors) {
  // The last six rows bound starred elements. Inside a subscript the star is refused before a
  // walrus, an unfinished conditional or a slice. Outside subscripts a star before `or` is refused
  // in a tuple display and in a for iterable, and f(*b := c) is refused although f(*b or c)
  // parses.
  const std::string_view refused[] = {
      "def f(",
      "x = (1, 2",
      "x = [1, 2)",
      ")",
      "if x\n  pass",
      "if x:\npass",
      "  x = 1",
      "if x:\n    a\n  b",
      "x = ",
      "1 +",
      "a b",
      "print 'x'",
      "class",
      "else:\n  pass",
      "return return",
      "f() = 1",
      "del f()",
      "(a, b) += 1",
      "for 1 in x: pass",
      "x = 'abc",
      "f'{'",
      "f'{x!z}'",
      "lambda: (yield",
      "try:\n  pass\n",
      "def f(a, /, /): pass",
      "x = b'a' 'b'",
      "x = '\\x4'",
      "x := 1 +",
      "match x:\n  case :\n    pass",
      "@decorator\nx = 1",
      "a.1",
      "import",
      "from import x",
      "x = 1 if 2",
      "with a as 1: pass",
      "async x = 1",
      "a[*b := c]",
      "a[*b if c]",
      "a[*b:c]",
      "x = *a or b,",
      "for x in *a or b, *c: pass",
      "f(*b := c)",
  };
  // Only ok() is checked, not which error or where, so any reported error satisfies a row.
  for (std::string_view source : refused) {
    const SyntaxTree tree = parse_module(source);
    EXPECT_FALSE(tree.ok()) << source;
  }
}

// Every comma-separated list takes a trailing comma exactly where Python
// does, and none takes an empty element.
TEST(Parser, CommaListsEndWherePythonEndsThem) {
  struct Case {
    std::string_view source;
    bool ok;
  };
  // Trailing commas are accepted inside brackets, after for targets, in bare tuples, and in match
  // subjects and patterns. They are refused after import names, unparenthesised from-import names,
  // global, nonlocal, unparenthesised with items and assert. An empty del, an empty from-import
  // list and a mapping pattern with anything after its **rest are refused as well.
  const Case cases[] = {
      {"f(a, b,)", true},
      {"def f(a, b,): pass", true},
      {"lambda a, b,: 0", true},
      {"class C(B,): pass", true},
      {"def f[T, U,](): pass", true},
      {"[1, 2,]", true},
      {"{1, 2,}", true},
      {"{1: 2, **d,}", true},
      {"(1,)", true},
      {"x[1, 2,]", true},
      {"for a, b, in c: pass", true},
      {"x = 1, 2,", true},
      {"from m import (a, b,)", true},
      {"with (a as b, c as d,): pass", true},
      {"del a, b,", true},
      {"match x, y,:\n case 1:\n  pass", true},
      {"match x:\n case 1, 2,:\n  pass", true},
      {"match x:\n case (1, 2,):\n  pass", true},
      {"match x:\n case [1, 2,]:\n  pass", true},
      {"match x:\n case {1: a, **r,}:\n  pass", true},
      {"match x:\n case C(a, b=1,):\n  pass", true},
      {"import a,", false},
      {"from m import a,", false},
      {"from m import ()", false},
      {"global a,", false},
      {"nonlocal ,", false},
      {"del ,", false},
      {"with a, b,: pass", false},
      {"assert a, b,", false},
      {"f(a,,)", false},
      {"f(,)", false},
      {"def f(,): pass", false},
      {"lambda ,: 0", false},
      {"[1,,]", false},
      {"{,}", false},
      {"{1: 2,,}", false},
      {"(,)", false},
      {"x[,]", false},
      {"for a,, in c: pass", false},
      {"match x:\n case {**r, 1: a}:\n  pass", false},
      {"match x:\n case {**r,,}:\n  pass", false},
      {"match x:\n case C(,):\n  pass", false},
  };
  // Comparing ok() both ways catches a parser that is too strict as well as one that is too
  // lenient. errors_text is empty when a refused row wrongly parses.
  for (const Case& c : cases) {
    const SyntaxTree tree = parse_module(c.source);
    EXPECT_EQ(tree.ok(), c.ok) << c.source << ": " << errors_text(tree);
  }
}

TEST(Parser, SoundStatementsSurviveAnError) {
  // The second line breaks the parse, and the unclosed call on the fourth line runs to the end of
  // input. Only the first statement is required to survive, as an Assign at body[0].
  const SyntaxTree tree = parse_module("a = 1\nb = = 2\nif c:\n  d(\nf = 3\n");
  ASSERT_FALSE(tree.ok());
  ASSERT_GE(tree.module().body.size(), 1u);
  EXPECT_EQ(tree.module().body[0]->kind, NodeKind::Assign);

  // The block of a definition that failed goes with it.
  const SyntaxTree blocks = parse_module("def f(x) y:\n    x = 1\ny = 2\n");
  ASSERT_FALSE(blocks.ok());
  ASSERT_EQ(blocks.module().body.size(), 1u);
  EXPECT_EQ(kinds(blocks), "Assign Name:Store Constant");
}

TEST(Parser, StringValuesAreDecodedAndPartsKept) {
  const SyntaxTree tree = parse_module("x = 'a\\tb\\x41\\101\\u00e9' r'\\n' '\\q' \"\"\"c\\\nd\"\"\"");
  ASSERT_TRUE(tree.ok()) << errors_text(tree);
  const auto* constant = first_of<Constant>(tree);
  ASSERT_NE(constant, nullptr);
  EXPECT_EQ(constant->value_kind, ConstantKind::Str);
  ASSERT_EQ(constant->parts.size(), 4u);
  EXPECT_EQ(constant->parts[0]->value, "a\tbAA\xC3\xA9");
  EXPECT_EQ(constant->parts[1]->value, "\\n");
  EXPECT_EQ(constant->parts[2]->value, "\\q");
  EXPECT_EQ(constant->parts[3]->value, "cd");
  // string_value() joins the decoded parts in source order.
  EXPECT_EQ(constant->string_value(), "a\tbAA\xC3\xA9\\n\\qcd");

  // In bytes, \xff stays one raw byte instead of being UTF-8 encoded, and the upper-case B prefix
  // is accepted.
  const SyntaxTree bytes = parse_module("b'\\xff\\n' B'a'");
  const auto* bytes_constant = first_of<Constant>(bytes);
  ASSERT_NE(bytes_constant, nullptr);
  EXPECT_EQ(bytes_constant->value_kind, ConstantKind::Bytes);
  EXPECT_EQ(bytes_constant->string_value(), "\xFF\na");
}

// The names of the unknown named escapes of a tree, as written, joined by "|".
std::string unknown_names_text(const SyntaxTree& tree) {
  std::string out;
  for (const UnknownCharacterName& name : tree.unknown_character_names()) {
    if (!out.empty()) out += '|';
    // Each entry is a [start, end) range into the source. The text therefore keeps the case,
    // spaces and line breaks written inside the braces, e.g. "LINE\nFEED" for a name split across
    // lines.
    out += tree.source().substr(name.start, name.end - name.start);
  }
  return out;
}

// Named escapes, checked against CPython 3.11: names in any letter case and
// their aliases; ideographs and Hangul syllables by rule, in upper case only;
// no named escapes in bytes or raw literals. A name that is not known (to
// CPython, a syntax error) stands as U+FFFD and is listed beside the tree.
TEST(Parser, NamedEscapesDecodeAsPythonDoes) {
  struct Case {
    std::string_view source;
    std::string_view value;  // the first string part
    // Empty by default, meaning the source must leave no unknown names.
    std::string_view unknown = "";
  };
  // The NUL row spells its length, 1 + 2 + 3 + 1 = 7 bytes, because a view built from a bare
  // literal stops at the first NUL. In "'\\\\N{nope}'" the backslash is itself escaped, so no
  // named escape starts and nothing is listed. The f-string row shows that names inside a format
  // spec are decoded and listed too, after those before the field.
  const Case cases[] = {
      {"'/w/\\N{SOLIDUS}x'", "/w//x"},
      {"'\\N{latin small letter e}x\\N{Latin Small Letter E}'", "exe"},
      {"'\\N{SP}\\N{nbsp}\\N{BYTE ORDER MARK}\\N{nul}'", std::string_view(" \xC2\xA0\xEF\xBB\xBF\0", 7)},
      {"'\\N{CJK UNIFIED IDEOGRAPH-4E00}\\N{CJK UNIFIED IDEOGRAPH-20000}\\N{CJK UNIFIED IDEOGRAPH-04E00}'",
       "\xE4\xB8\x80\xF0\xA0\x80\x80\xE4\xB8\x80"},
      {"'\\N{cjk compatibility ideograph-f900}'", "\xEF\xA4\x80"},
      {"'\\N{HANGUL SYLLABLE GA}\\N{HANGUL SYLLABLE GAG}\\N{HANGUL SYLLABLE A}\\N{HANGUL SYLLABLE GGAGG}'",
       "\xEA\xB0\x80\xEA\xB0\x81\xEC\x95\x84\xEA\xB9\x8E"},
      {"f'\\N{SP}{x}'", " "},
      {"b'\\N{SP}'", "\\N{SP}"},
      {"r'\\N{SP}'", "\\N{SP}"},
      {"rb'\\N{nope}'", "\\N{nope}"},
      {"b'\\N{nope}'", "\\N{nope}"},
      {"'\\\\N{nope}'", "\\N{nope}"},
      {"'\\N{cjk unified ideograph-4e00}'", "\xEF\xBF\xBD", "cjk unified ideograph-4e00"},
      {"'\\N{CJK UNIFIED IDEOGRAPH-4e00}'", "\xEF\xBF\xBD", "CJK UNIFIED IDEOGRAPH-4e00"},
      {"'\\N{CJK UNIFIED IDEOGRAPH-4E0}'", "\xEF\xBF\xBD", "CJK UNIFIED IDEOGRAPH-4E0"},
      {"'\\N{CJK UNIFIED IDEOGRAPH-E000}'", "\xEF\xBF\xBD", "CJK UNIFIED IDEOGRAPH-E000"},
      {"'\\N{hangul syllable ga}'", "\xEF\xBF\xBD", "hangul syllable ga"},
      {"'\\N{HANGUL SYLLABLE GAX}'", "\xEF\xBF\xBD", "HANGUL SYLLABLE GAX"},
      {"'\\N{LATIN CAPITAL LETTER A WITH MACRON AND GRAVE}'", "\xEF\xBF\xBD",
       "LATIN CAPITAL LETTER A WITH MACRON AND GRAVE"},
      {"'\\N{ LATIN SMALL LETTER E}'", "\xEF\xBF\xBD", " LATIN SMALL LETTER E"},
      {"'\\N{LATIN  SMALL LETTER E}'", "\xEF\xBF\xBD", "LATIN  SMALL LETTER E"},
      {"'a\\N{NO SUCH CHARACTER}b\\N{SP}\\N{ALSO NOT}'",
       "a\xEF\xBF\xBD"
       "b \xEF\xBF\xBD",
       "NO SUCH CHARACTER|ALSO NOT"},
      {"f'\\N{NO SUCH CHARACTER}{x:\\N{NOR THIS}}'", "\xEF\xBF\xBD", "NO SUCH CHARACTER|NOR THIS"},
      {"'''\\N{LINE\nFEED}'''", "\xEF\xBF\xBD", "LINE\nFEED"},
  };
  for (const Case& test : cases) {
    // SCOPED_TRACE tags each failure with its source. ASSERT_TRUE ends the whole test at the first
    // row that fails to parse, since later checks would only see a null part.
    SCOPED_TRACE(test.source);
    const SyntaxTree tree = parse_module(test.source);
    ASSERT_TRUE(tree.ok()) << errors_text(tree);
    const auto* part = first_of<StringLiteral>(tree);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->value, test.value);
    EXPECT_EQ(unknown_names_text(tree), test.unknown);
  }
}

// Malformed named escapes are syntax errors in every Python.
TEST(Parser, MalformedNamedEscapesAreErrors) {
  // Each source breaks the \N{...} form itself: empty braces, a missing closing brace, a missing
  // opening brace, or a brace that only closes in the next concatenated literal. The first error
  // must be InvalidEscape, and since no name was read, none is listed as unknown.
  for (std::string_view source : {"'\\N{}'", "'\\N{SP'", "'\\N'", "'\\NSP'", "f'\\N{SP'", "'\\N{SP' '}'"}) {
    SCOPED_TRACE(source);
    const SyntaxTree tree = parse_module(source);
    ASSERT_FALSE(tree.errors().empty());
    EXPECT_EQ(tree.errors()[0].kind, SyntaxErrorKind::InvalidEscape);
    EXPECT_TRUE(tree.unknown_character_names().empty());
  }
}

// A literal that a speculative parse decodes before the real one (a call of
// a function named match, a parenthesised expression after with) still lists
// its unknown names once.
TEST(Parser, UnknownNamesAreListedOnceInSourceOrder) {
  // A1 sits in a call that could have been a match statement, A2 in a parenthesised with item, and
  // A3 in a real match subject. A doubled entry such as "A1|A1|..." would show a literal recorded
  // by both the speculative and the final parse.
  const SyntaxTree tree = parse_module("match('\\N{A1}')\nwith ('\\N{A2}').x: pass\nmatch '\\N{A3}':\n case _: pass\n");
  ASSERT_TRUE(tree.ok()) << errors_text(tree);
  EXPECT_EQ(unknown_names_text(tree), "A1|A2|A3");
}

TEST(Parser, FStringFieldsCarryConversionSpecAndSelfDocumentation) {
  // Five parts: the doubled braces collapse to the literal text "{a}", then come the fields b, c
  // and d, then the escape \n decoded to a newline.
  const SyntaxTree tree = parse_module("f'{{a}}{b!r}{c=}{d:>{e}}\\n'");
  ASSERT_TRUE(tree.ok()) << errors_text(tree);
  const auto* joined = first_of<JoinedStr>(tree);
  ASSERT_NE(joined, nullptr);
  ASSERT_EQ(joined->parts.size(), 5u);
  EXPECT_EQ(node_cast<StringLiteral>(joined->parts[0])->value, "{a}");
  const auto* b = node_cast<FormattedValue>(joined->parts[1]);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->conversion, 'r');
  EXPECT_FALSE(b->self_documenting);
  const auto* c = node_cast<FormattedValue>(joined->parts[2]);
  ASSERT_NE(c, nullptr);
  // A field ending in "=" is self-documenting, and with no "!" its conversion is NO_CONVERSION.
  EXPECT_TRUE(c->self_documenting);
  EXPECT_EQ(c->conversion, NO_CONVERSION);
  const auto* d = node_cast<FormattedValue>(joined->parts[3]);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->format_spec, nullptr);
  // The spec ">{e}" splits into a literal part and a nested field, hence two parts.
  EXPECT_EQ(d->format_spec->parts.size(), 2u);
  EXPECT_EQ(node_cast<StringLiteral>(joined->parts[4])->value, "\n");
}

TEST(Parser, IdentifiersAreNfkcNormalised) {
  // Full-width "eval", the ligature "ﬁ" and the superscript two.
  const SyntaxTree tree =
      parse_module("\xef\xbd\x85\xef\xbd\x96\xef\xbd\x81\xef\xbd\x8c\nx.\xef\xac\x81le\nx\xc2\xb2 = 1");
  ASSERT_TRUE(tree.ok()) << errors_text(tree);
  std::vector<std::string_view> ids;
  for (const FlatNode& entry : flatten_nodes(tree.module())) {
    // Name and Identifier both carry an id, so the walk collects attribute names as well as
    // variable names.
    if (const auto* name = node_cast<Name>(entry.node)) ids.push_back(name->id);
    if (const auto* identifier = node_cast<Identifier>(entry.node)) ids.push_back(identifier->id);
  }
  // The order follows flatten_nodes. The last statement's target x2 comes first. Then, in x.file,
  // the attribute Identifier comes before the Name x, since later children come first. The first
  // statement's name comes last.
  EXPECT_EQ(ids, (std::vector<std::string_view>{"x2", "file", "x", "eval"}));
}

TEST(Parser, FieldsTheGuardReads) {
  // Each line exercises one kind of field: a dotted import with and without as, relative imports
  // with a module or a star, a call with a BinOp argument and keywords including **kw, and 2^64 as
  // an integer literal.
  const SyntaxTree tree = parse_module(
      "import a.b.c as d, e\n"
      "from ...pkg.mod import (x as y, z)\n"
      "from . import *\n"
      "os.open(p, os.O_WRONLY | 0x643, mode=0o1, **kw)\n"
      "n = 18446744073709551616\n");
  ASSERT_TRUE(tree.ok()) << errors_text(tree);
  const auto& body = tree.module().body;
  ASSERT_EQ(body.size(), 5u);
  const auto* import = node_cast<Import>(body[0]);
  ASSERT_NE(import, nullptr);
  // The dotted path is kept as one identifier text, "a.b.c", not split into names.
  EXPECT_EQ(import->names[0]->name->id, "a.b.c");
  EXPECT_EQ(import->names[0]->asname->id, "d");
  EXPECT_EQ(import->names[1]->asname, nullptr);
  const auto* from = node_cast<ImportFrom>(body[1]);
  ASSERT_NE(from, nullptr);
  // level counts the leading dots, three for "...pkg.mod" and one for "from . import *". With no
  // module after the dots, module is nullptr.
  EXPECT_EQ(from->level, 3u);
  EXPECT_EQ(from->module->id, "pkg.mod");
  EXPECT_EQ(from->names[0]->name->id, "x");
  EXPECT_EQ(from->names[0]->asname->id, "y");
  const auto* star = node_cast<ImportFrom>(body[2]);
  ASSERT_NE(star, nullptr);
  EXPECT_EQ(star->level, 1u);
  EXPECT_EQ(star->module, nullptr);
  EXPECT_EQ(star->names[0]->name->id, "*");

  const auto* call = node_cast<Call>(node_cast<Expr>(body[3])->value);
  ASSERT_NE(call, nullptr);
  const auto* func = node_cast<Attribute>(call->func);
  ASSERT_NE(func, nullptr);
  EXPECT_EQ(func->attr->id, "open");
  EXPECT_EQ(node_cast<Name>(func->value)->id, "os");
  // args() holds only the positional arguments. The **kw entry sits in keywords() as a keyword
  // whose arg is nullptr.
  ASSERT_EQ(call->args().size(), 2u);
  const auto* flags = node_cast<BinOp>(call->args()[1]);
  ASSERT_NE(flags, nullptr);
  EXPECT_EQ(flags->op, Operator::BitOr);
  EXPECT_EQ(node_cast<Constant>(flags->right)->int_value, 0x643u);
  ASSERT_EQ(call->keywords().size(), 2u);
  EXPECT_EQ(call->keywords()[0]->arg->id, "mode");
  EXPECT_EQ(node_cast<Constant>(call->keywords()[0]->value)->int_value, 1u);
  EXPECT_EQ(call->keywords()[1]->arg, nullptr);

  const auto* big = node_cast<Constant>(node_cast<Assign>(body[4])->value);
  ASSERT_NE(big, nullptr);
  EXPECT_TRUE(big->int_too_large);
}

TEST(Parser, StartOffsetsFollowCpython) {
  // Offsets count bytes from 0 with an exclusive end. "(a).b" takes 0 to 4 and its newline 5, so
  // "(a)" starts at 6 and the name at 7. "@d\n" takes 10 to 12, so def is at 13. The call line
  // starts at 27 with "(" at 28 and ")" at 41, so the generator spans 28 to 42.
  const SyntaxTree tree = parse_module("(a).b\n(a)\n@d\ndef f(): pass\nf(x for x in y)\n");
  ASSERT_TRUE(tree.ok());
  const auto& body = tree.module().body;
  EXPECT_EQ(node_cast<Expr>(body[0])->value->start, 0u);  // the attribute starts at the parenthesis
  EXPECT_EQ(node_cast<Expr>(body[1])->value->start, 7u);  // the name inside the parentheses
  EXPECT_EQ(body[2]->start, 13u);                         // def, behind the decorator
  const auto* call = node_cast<Call>(node_cast<Expr>(body[3])->value);
  EXPECT_EQ(call->args()[0]->start, 28u);  // the generator takes the call's parentheses
  EXPECT_EQ(call->args()[0]->end, 42u);

  // The tuple of a subscript starts at its first element.
  const SyntaxTree subscript = parse_module("a[ *b or c]");
  ASSERT_TRUE(subscript.ok());
  const auto* slice = node_cast<Subscript>(node_cast<Expr>(subscript.module().body[0])->value)->slice;
  EXPECT_EQ(slice->kind, NodeKind::Tuple);
  EXPECT_EQ(slice->start, 3u);
  EXPECT_EQ(slice->end, 10u);
}

// The flattened list: the module, then the later statement's sub-tree, then
// the earlier one.
TEST(Flatten, ListsEachNodeBeforeItsDescendantsLastChildFirst) {
  const SyntaxTree tree = parse_module("import os\nos.getcwd()\n");
  std::string order;
  for (const FlatNode& entry : flatten_nodes(tree.module())) {
    // For os.getcwd(), Arguments comes before the Attribute func under Call, and the Identifier
    // getcwd comes before the Name os under Attribute. node_kind_name gives bare kinds, without
    // the :context suffix that kinds() shows.
    EXPECT_EQ(entry.kind, entry.node->kind);
    order += std::string(node_kind_name(entry.kind)) + ' ';
  }
  EXPECT_EQ(order, "Module Expr Call Arguments Attribute Identifier Name Import Alias Identifier ");
}

}  // namespace
}  // namespace python
