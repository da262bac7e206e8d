#include "security/checks/gio_file_uris.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "security/paths/fold_path.h"
#include "security/paths/folded_prefix.h"
#include "security/resolution/callee_form.h"
#include "security/resolution/name_resolution.h"
#include "security/resolution/object_methods.h"

namespace {

// What the first argument of a Gio.File maker is.
enum class Argument { Uri, UriOrPath };

struct FileMaker {
  std::string_view name;  // a function's resolved name, or a method's name
  Argument argument;
};

constexpr FileMaker FILE_FUNCTIONS[] = {
    {"gi.repository.Gio.File.new_for_uri", Argument::Uri},
    {"gi.repository.Gio.file_new_for_uri", Argument::Uri},
    {"gi.repository.Gio.File.parse_name", Argument::UriOrPath},
    {"gi.repository.Gio.file_parse_name", Argument::UriOrPath},
    {"gi.repository.Gio.File.new_for_commandline_arg", Argument::UriOrPath},
    {"gi.repository.Gio.file_new_for_commandline_arg", Argument::UriOrPath},
    {"gi.repository.Gio.File.new_for_commandline_arg_and_cwd", Argument::UriOrPath},
    {"gi.repository.Gio.file_new_for_commandline_arg_and_cwd", Argument::UriOrPath},
};

// A Vfs's methods, read from whatever object.
constexpr FileMaker FILE_METHODS[] = {
    {"get_file_for_uri", Argument::Uri},
};

// Schemes GIO serves from the local machine: files and the program's own
// resources.
constexpr std::string_view LOCAL_SCHEMES[] = {"file", "resource"};

constexpr std::string_view UNKNOWN_URI_WARNING = "URI not statically verifiable (Gio.File)";

// The last component of every maker's name: only callees that may end in
// one of them are resolved, so other method calls cost nothing.
std::span<const std::string_view> maker_members() {
  static const std::vector<std::string_view> MEMBERS = [] {
    std::vector<std::string_view> members;
    const auto add = [&members](const FileMaker& maker) {
      members.push_back(maker.name.substr(maker.name.rfind('.') + 1));
    };
    std::for_each(std::begin(FILE_FUNCTIONS), std::end(FILE_FUNCTIONS), add);
    std::for_each(std::begin(FILE_METHODS), std::end(FILE_METHODS), add);
    return members;
  }();
  return MEMBERS;
}

std::optional<Argument> maker_argument(AnalysisState& state, const python::Call& call) {
  if (!may_denote(state, *call.func, maker_members())) return std::nullopt;
  const std::string method = method_name(state, call);
  for (const FileMaker& maker : FILE_METHODS) {
    if (method == maker.name) return maker.argument;
  }
  std::optional<Argument> found;
  for (const std::string& callee : all_callee_names(state, *call.func)) {
    for (const FileMaker& maker : FILE_FUNCTIONS) {
      if (callee != maker.name) continue;
      // A URI when one of the functions the callee may be takes only URIs.
      if (!found || maker.argument == Argument::Uri) found = maker.argument;
    }
  }
  return found;
}

// The parameter names of the makers' first argument.
constexpr std::string_view TEXT_PARAMETERS[] = {"uri", "parse_name", "arg"};

const python::Node* text_argument(const python::Call& call) {
  if (!call.args().empty()) return call.args()[0];
  for (const python::Keyword* keyword : call.keywords()) {
    const bool named = keyword->arg != nullptr && std::find(std::begin(TEXT_PARAMETERS), std::end(TEXT_PARAMETERS),
                                                            keyword->arg->id) != std::end(TEXT_PARAMETERS);
    if (named) return keyword->value;
  }
  return nullptr;
}

// What the text's known beginning says of its scheme, read as GIO reads one:
// a letter, then letters, digits, `+`, `-` or `.`, up to a colon.
struct Scheme {
  bool known = false;  // false: the beginning ends before it is decided
  std::optional<std::string> name;
};

Scheme read_scheme(std::string_view prefix) {
  std::string scheme;
  for (const char c : prefix) {
    if (c == ':' && !scheme.empty()) return {true, scheme};
    const bool letter = std::isalpha(static_cast<unsigned char>(c)) != 0;
    const bool later = std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
    if (!letter && (scheme.empty() || !later)) return {true, std::nullopt};
    scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return {};
}

bool is_local_scheme(std::string_view scheme) {
  return std::find(std::begin(LOCAL_SCHEMES), std::end(LOCAL_SCHEMES), scheme) != std::end(LOCAL_SCHEMES);
}

// Records a scheme that is not local; answers whether the scheme is decided.
bool judge_scheme(AnalysisState& state, std::string_view text, std::uint64_t line) {
  const Scheme scheme = read_scheme(text);
  if (scheme.name && !is_local_scheme(*scheme.name)) {
    record_finding(state, GuardCategory::NetworkAccess, "Gio.File for a " + *scheme.name + ": URI", line);
  }
  return scheme.known;
}

// Every text the argument may have is judged, and its known beginning when
// it may also be something not known before the run.
void check_call(AnalysisState& state, const python::Call& call) {
  const auto argument = maker_argument(state, call);
  if (!argument) return;
  const std::uint64_t line = line_of(state, call);
  const python::Node* text = text_argument(call);
  const FoldedTexts texts = text == nullptr ? FoldedTexts{{}, true} : fold_path_texts(state, *text, 0);
  for (const std::string& known : texts.texts) judge_scheme(state, known, line);
  if (!texts.unknown || state.overflow) return;
  const auto prefix = text == nullptr ? std::nullopt : folded_prefix(state, *text);
  bool decided = prefix && judge_scheme(state, *prefix, line);
  // Under a star import the beginning is one the text may have, which
  // decides only when it is refused.
  if (decided && !state.star_imports.empty()) {
    const Scheme scheme = read_scheme(*prefix);
    decided = scheme.name && !is_local_scheme(*scheme.name);
  }
  if (!decided && *argument == Argument::Uri && !state.overflow) add_warning(state, line, UNKNOWN_URI_WARNING);
}

}  // namespace

void check_gio_file_uris(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  for (const python::FlatNode& entry : nodes) {
    if (state.overflow) return;
    if (entry.kind == python::NodeKind::Call) check_call(state, static_cast<const python::Call&>(*entry.node));
  }
}
