/*
 * Folds Python string operations whose operands fold to known texts: the str methods upper, lower,
 * capitalize, title, strip, lstrip, rstrip, replace, join and format, and `%` formatting with %s.
 * fold_text_operation picks the form. The object or template text must fold to known texts;
 * otherwise the answer is none and the expression is left to the caller. Arguments are folded one
 * level deeper through the caller's fold callback. Each form arranges its operands as a list of
 * FoldedTexts parts and hands them to combine_texts, which builds and budgets every combination.
 * Anything whose result is not certain here comes back unknown.
 */
#include "security/paths/text_operations.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "security/paths/text_combinations.h"

namespace {

// Case changes and stripping are folded only for ASCII texts. Any byte at or above 0x80 makes the
// result unknown.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Plain ASCII mappings that do not depend on a locale; every other byte is returned unchanged.
char upper_char(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The whitespace str.strip() removes, of ASCII.
constexpr std::string_view ASCII_SPACE = " \t\n\r\v\f\x1c\x1d\x1e\x1f";

// Concatenates the texts of a template's pieces in order.
std::string joined(std::span<const std::string> texts) {
  std::string text;
  for (std::string_view part : texts) text.append(part);
  return text;
}

// A single known text that is not unknown, used for literal template pieces and for the default
// strip characters.
FoldedTexts literal_part(std::string_view text) { return FoldedTexts{{std::string(text)}, false}; }

bool has_starred(std::span<const python::Node* const> nodes) {
  return std::any_of(nodes.begin(), nodes.end(),
                     [](const python::Node* node) { return node->kind == python::NodeKind::Starred; });
}

// Any method other than upper, lower and capitalize is treated as title; callers pass only case
// methods. Example: capitalize of "hELLO" gives "Hello", and title of "x1y" gives "X1Y", because
// the digit is not a letter.
std::optional<std::string> changed_case(std::string_view method, std::string_view text) {
  if (!is_ascii(text)) return std::nullopt;
  std::string result(text);
  if (method == "upper") {
    std::transform(result.begin(), result.end(), result.begin(), upper_char);
  } else if (method == "lower") {
    std::transform(result.begin(), result.end(), result.begin(), lower_char);
  } else if (method == "capitalize") {
    std::transform(result.begin(), result.end(), result.begin(), lower_char);
    if (!result.empty()) result[0] = upper_char(result[0]);
  } else {  // title: a letter after a letter is lower case, any other upper case
    bool after_letter = false;
    for (char& c : result) {
      c = after_letter ? lower_char(c) : upper_char(c);
      after_letter = is_letter(c);
    }
  }
  return result;
}

// Example: strip of "  ab " with whitespace gives start 2 and end 4, so the result is "ab". When
// every character is stripped, find_first_not_of yields npos, which is clamped to size, and npos +
// 1 wraps to 0, so end is not above start and the result is empty.
std::optional<std::string> stripped(std::string_view method, std::string_view text, std::string_view characters) {
  if (!is_ascii(text) || !is_ascii(characters)) return std::nullopt;
  std::size_t start = 0;
  std::size_t end = text.size();
  if (method != "rstrip") start = std::min(text.find_first_not_of(characters), text.size());
  if (method != "lstrip") end = text.find_last_not_of(characters) + 1;
  return std::string(text.substr(start, end > start ? end - start : 0));
}

// An empty old text is left unknown. The search resumes after each match, so inserted text is
// never searched again: "aa" with "a" replaced by "aa" gives "aaaa".
std::optional<std::string> replaced(std::string_view text, std::string_view old, std::string_view replacement) {
  if (old.empty()) return std::nullopt;
  std::string result;
  std::size_t at = 0;
  for (std::size_t found = text.find(old); found != std::string_view::npos; found = text.find(old, at)) {
    result.append(text.substr(at, found - at));
    result.append(replacement);
    at = found + old.size();
  }
  result.append(text.substr(at));
  return result;
}

bool is_case_method(std::string_view method) {
  return method == "upper" || method == "lower" || method == "capitalize" || method == "title";
}

bool is_strip_method(std::string_view method) { return method == "strip" || method == "lstrip" || method == "rstrip"; }

// upper, lower, capitalize, title, strip and replace, with their arguments.
FoldedTexts fold_text_method(AnalysisState& state, std::string_view method, const FoldedTexts& object,
                             const python::Call& call, std::uint64_t depth, TextsFolder fold) {
  const auto& args = call.args();
  std::vector<FoldedTexts> parts{object};
  for (const python::Node* argument : args) parts.push_back(fold(state, *argument, depth + 1));
  // Case methods take no arguments; a call that passes any is unknown.
  if (is_case_method(method)) {
    if (!args.empty()) return unknown_texts();
    return combine_texts(state, parts, [&](auto texts) { return changed_case(method, texts[0]); });
  }
  if (is_strip_method(method)) {
    if (args.size() > 1) return unknown_texts();
    // Without an argument the ASCII whitespace becomes a second part, so both forms use the same
    // lambda with texts[1] as the characters.
    if (args.empty()) parts.push_back(literal_part(ASCII_SPACE));
    return combine_texts(state, parts, [&](auto texts) { return stripped(method, texts[0], texts[1]); });
  }
  // replace(old, new): a count is left to the run.
  if (args.size() != 2) return unknown_texts();
  // The parts are the object, old and new, in that order.
  return combine_texts(state, parts, [](auto texts) { return replaced(texts[0], texts[1], texts[2]); });
}

// `sep.join([a, b])` of a list or tuple display.
FoldedTexts fold_join(AnalysisState& state, const FoldedTexts& separator, const python::Call& call, std::uint64_t depth,
                      TextsFolder fold) {
  // Only a list or tuple display passed as the single argument has known elements. Any other
  // iterable, or a starred element, is unknown.
  if (call.args().size() != 1) return unknown_texts();
  const python::NodeList<python::Node>* elements = nullptr;
  if (const auto* list = python::node_cast<python::List>(call.args()[0])) elements = &list->elts;
  if (const auto* tuple = python::node_cast<python::Tuple>(call.args()[0])) elements = &tuple->elts;
  if (elements == nullptr || has_starred(*elements)) return unknown_texts();
  std::vector<FoldedTexts> parts{separator};
  for (const python::Node* element : *elements) parts.push_back(fold(state, *element, depth + 1));
  // parts[0] is the separator and goes only between elements: "," joined over "a", "b", "c" gives
  // "a,b,c", and an empty display gives "".
  return combine_texts(state, parts, [](std::span<const std::string> texts) {
    std::string text;
    for (std::size_t i = 1; i < texts.size(); ++i) {
      if (i > 1) text.append(texts[0]);
      text.append(texts[i]);
    }
    return std::optional<std::string>(std::move(text));
  });
}

// One piece of a format text: literal text, or the argument a field names.
struct FormatPiece {
  std::string text;
  bool field = false;
  std::size_t index = 0;  // of a positional argument
  std::string keyword;    // of a keyword argument, when not empty
};

// The pieces of a str.format text whose fields name an argument and nothing
// more ("{}", "{0}", "{name}"); none for any other field (an attribute, an
// item, a conversion, a format spec) or a malformed text.
std::optional<std::vector<FormatPiece>> format_pieces(std::string_view text) {
  // Starts with one empty literal piece and opens a new one after every field, so literals and
  // fields alternate: "a{}b" becomes "a", field 0, "b".
  std::vector<FormatPiece> pieces(1);
  std::size_t automatic = 0;
  bool numbered = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '}') {
      // A lone "}" is malformed; "}}" stands for a literal brace.
      if (at + 1 >= text.size() || text[at + 1] != '}') return std::nullopt;
      pieces.back().text.push_back('}');
      ++at;
    } else if (c != '{') {
      pieces.back().text.push_back(c);
    } else if (at + 1 < text.size() && text[at + 1] == '{') {
      pieces.back().text.push_back('{');
      ++at;
    } else {
      const std::size_t end = text.find('}', at);
      if (end == std::string_view::npos) return std::nullopt;
      const std::string_view name = text.substr(at + 1, end - at - 1);
      // An attribute, an index, a conversion, a format spec or a nested brace makes the whole text
      // unfoldable.
      if (name.find_first_of(".[!:{") != std::string_view::npos) return std::nullopt;
      FormatPiece field{{}, true, 0, {}};
      if (name.empty()) {
        // Automatic and numbered fields may not be mixed: "{0}{}" is refused here and "{}{0}" on
        // the numbered branch.
        if (numbered) return std::nullopt;
        field.index = automatic++;
      } else if (std::all_of(name.begin(), name.end(), [](char d) { return d >= '0' && d <= '9'; })) {
        // At most six digits, so stoul never sees a number that could overflow.
        if (automatic > 0 || name.size() > 6) return std::nullopt;
        numbered = true;
        field.index = std::stoul(std::string(name));
      } else {
        // Any other name is looked up among the call's keyword arguments.
        field.keyword = std::string(name);
      }
      pieces.push_back(std::move(field));
      pieces.emplace_back();
      at = end;
    }
  }
  return pieces;
}

// Takes the first keyword with that name; `**` entries, whose arg is null, are skipped.
const python::Node* keyword_argument(const python::Call& call, std::string_view name) {
  for (const python::Keyword* keyword : call.keywords()) {
    if (keyword->arg != nullptr && keyword->arg->id == name) return keyword->value;
  }
  return nullptr;
}

// `text.format(...)`: each template text with its fields' arguments.
FoldedTexts fold_format(AnalysisState& state, const FoldedTexts& templates, const python::Call& call,
                        std::uint64_t depth, TextsFolder fold) {
  // A `*` or `**` argument hides which value fills each field.
  if (has_starred(call.args()) || std::any_of(call.keywords().begin(), call.keywords().end(),
                                              [](const python::Keyword* keyword) { return keyword->arg == nullptr; })) {
    return unknown_texts();
  }
  FoldedTexts result;
  // Each template text is parsed on its own, since different texts may name different fields.
  // Their results are pooled and repeats are removed at the end.
  for (const std::string& text : templates.texts) {
    const auto pieces = format_pieces(text);
    if (!pieces) return unknown_texts();
    std::vector<FoldedTexts> parts;
    for (const FormatPiece& piece : *pieces) {
      if (!piece.field) {
        parts.push_back(literal_part(piece.text));
        continue;
      }
      // A field that names a missing argument makes the whole result unknown: "{1}" with a single
      // argument is unknown.
      const python::Node* argument = piece.keyword.empty()
                                         ? (piece.index < call.args().size() ? call.args()[piece.index] : nullptr)
                                         : keyword_argument(call, piece.keyword);
      if (argument == nullptr) return unknown_texts();
      // An argument named by several fields is folded again for each of them.
      parts.push_back(fold(state, *argument, depth + 1));
    }
    FoldedTexts more =
        combine_texts(state, parts, [](auto texts) { return std::optional<std::string>(joined(texts)); });
    result.unknown = result.unknown || more.unknown;
    append_candidates(result.texts, std::move(more.texts));
  }
  remove_repeated_candidates(result.texts);
  return result;
}

// The pieces of a `%` text whose conversions are all `%s` (and `%%`); none
// for any other conversion (a number, a mapping key, a width).
std::optional<std::vector<FormatPiece>> percent_pieces(std::string_view text) {
  // `next` numbers the %s fields from left to right, matching them to positional arguments.
  std::vector<FormatPiece> pieces(1);
  std::size_t next = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '%') {
      pieces.back().text.push_back(text[at]);
      continue;
    }
    // A lone "%" at the end of the text is malformed.
    if (at + 1 >= text.size()) return std::nullopt;
    const char conversion = text[++at];
    if (conversion == '%') {
      pieces.back().text.push_back('%');
    } else if (conversion == 's') {
      pieces.push_back(FormatPiece{{}, true, next++, {}});
      pieces.emplace_back();
    } else {
      // Any other conversion, such as %d, %(name)s or a width, is unfoldable.
      return std::nullopt;
    }
  }
  return pieces;
}

// `text % value` and `text % (a, b)`.
FoldedTexts fold_percent(AnalysisState& state, const FoldedTexts& templates, const python::Node& values,
                         std::uint64_t depth, TextsFolder fold) {
  std::vector<const python::Node*> arguments;
  // A tuple display supplies one argument per element; any other right operand is the single
  // argument.
  if (const auto* tuple = python::node_cast<python::Tuple>(&values)) {
    if (has_starred(tuple->elts)) return unknown_texts();
    arguments.assign(tuple->elts.begin(), tuple->elts.end());
  } else {
    arguments.push_back(&values);
  }
  std::vector<FoldedTexts> folded;
  // Arguments are folded once and shared by every template text.
  for (const python::Node* argument : arguments) folded.push_back(fold(state, *argument, depth + 1));
  FoldedTexts result;
  for (const std::string& text : templates.texts) {
    const auto pieces = percent_pieces(text);
    const std::size_t fields =
        pieces ? static_cast<std::size_t>(std::count_if(pieces->begin(), pieces->end(),
                                                        [](const FormatPiece& piece) { return piece.field; }))
               : 0;
    // The number of fields must equal the number of arguments: "%s/%s" % ("a", "b") gives "a/b",
    // but with one argument it is unknown.
    if (!pieces || fields != arguments.size()) return unknown_texts();
    std::vector<FoldedTexts> parts;
    for (const FormatPiece& piece : *pieces) {
      // Indexes run from 0 to fields - 1, and fields equals the number of arguments, so
      // folded[piece.index] always exists.
      parts.push_back(piece.field ? folded[piece.index] : literal_part(piece.text));
    }
    FoldedTexts more =
        combine_texts(state, parts, [](auto texts) { return std::optional<std::string>(joined(texts)); });
    result.unknown = result.unknown || more.unknown;
    append_candidates(result.texts, std::move(more.texts));
  }
  remove_repeated_candidates(result.texts);
  return result;
}

// The texts of the operand when it is known to be a text: it folds to texts
// and may be nothing else.
std::optional<FoldedTexts> text_operand(AnalysisState& state, const python::Node& operand, std::uint64_t depth,
                                        TextsFolder fold) {
  // Unknown or empty means the operand may not be a text, so the form is not folded here.
  FoldedTexts texts = fold(state, operand, depth + 1);
  if (texts.unknown || texts.texts.empty()) return std::nullopt;
  return texts;
}

std::optional<FoldedTexts> fold_method_call(AnalysisState& state, const python::Call& call, std::uint64_t depth,
                                            TextsFolder fold) {
  const auto* method = python::node_cast<python::Attribute>(call.func);
  if (method == nullptr) return std::nullopt;
  const std::string_view name = method->attr->id;
  // Calls of any other method are not this code's and give none.
  const bool known =
      is_case_method(name) || is_strip_method(name) || name == "replace" || name == "join" || name == "format";
  if (!known) return std::nullopt;
  const auto object = text_operand(state, *method->value, depth, fold);
  if (!object) return std::nullopt;
  // format is handled before the next rule because it takes keyword arguments.
  if (name == "format") return fold_format(state, *object, call, depth, fold);
  // For the other methods, any starred or keyword argument makes the result unknown.
  if (has_starred(call.args()) || !call.keywords().empty()) return unknown_texts();
  if (name == "join") return fold_join(state, *object, call, depth, fold);
  return fold_text_method(state, name, *object, call, depth, fold);
}

}  // namespace

std::optional<FoldedTexts> fold_text_operation(AnalysisState& state, const python::Node& expr, std::uint64_t depth,
                                               TextsFolder fold) {
  if (const auto* call = python::node_cast<python::Call>(&expr)) return fold_method_call(state, *call, depth, fold);
  const auto* binary = python::node_cast<python::BinOp>(&expr);
  if (binary == nullptr || binary->op != python::Operator::Mod) return std::nullopt;
  // The left operand must fold to known texts, so a numeric modulo is never taken as formatting.
  const auto templates = text_operand(state, *binary->left, depth, fold);
  if (!templates) return std::nullopt;
  return fold_percent(state, *templates, *binary->right, depth, fold);
}
