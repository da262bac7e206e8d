#include "security/application_texts.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>

#include "security/attribute_reads.h"
#include "security/fold_path.h"
#include "security/folded_prefix.h"
#include "security/string_literal.h"
#include "security/uno_services.h"

namespace {

// A whole name, or the scheme an address begins with (compared without
// regard to case, as URL schemes are).
enum class TextMatch { Whole, Scheme };

struct RefusedText {
  std::string_view text;
  TextMatch match;
  GuardCategory category;
  std::string_view message;
};

// LibreOffice's services by their service and implementation names, its
// addresses of Basic and Python code (a dispatched or loaded `macro:` URL, a
// script provider's `vnd.sun.star.script:` URI), and GIMP's procedures by
// their procedure names and their names in GIMP 2's procedure database.
constexpr RefusedText REFUSED_TEXTS[] = {
    {"com.sun.star.system.SystemShellExecute", TextMatch::Whole, GuardCategory::ProcessLaunch, {}},
    {"com.sun.star.comp.system.SystemShellExecute", TextMatch::Whole, GuardCategory::ProcessLaunch, {}},
    {"com.sun.star.system.SimpleCommandMail", TextMatch::Whole, GuardCategory::ProcessLaunch, {}},
    {"com.sun.star.comp.system.SimpleCommandMail", TextMatch::Whole, GuardCategory::ProcessLaunch, {}},
    {"com.sun.star.system.SimpleSystemMail", TextMatch::Whole, GuardCategory::ProcessLaunch, {}},
    {"com.sun.star.system.SystemMailProvider", TextMatch::Whole, GuardCategory::ProcessLaunch, {}},
    {"macro:", TextMatch::Scheme, GuardCategory::AnalysisBypass, "macro: URL"},
    {"vnd.sun.star.script:", TextMatch::Scheme, GuardCategory::AnalysisBypass, "vnd.sun.star.script: URL"},
    {"python-fu-eval", TextMatch::Whole, GuardCategory::AnalysisBypass, {}},
    {"python_fu_eval", TextMatch::Whole, GuardCategory::AnalysisBypass, {}},
    {"plug-in-script-fu-eval", TextMatch::Whole, GuardCategory::AnalysisBypass, {}},
    {"plug_in_script_fu_eval", TextMatch::Whole, GuardCategory::AnalysisBypass, {}},
    {"plug-in-script-fu-server", TextMatch::Whole, GuardCategory::NetworkAccess, {}},
    {"plug_in_script_fu_server", TextMatch::Whole, GuardCategory::NetworkAccess, {}},
};

struct TextArgument {
  std::string_view callee;  // the function's name or the method's
  std::size_t index;
};

// Where a call takes a service, procedure or address (the service factory's
// methods aside, which uno_services knows).
constexpr TextArgument TEXT_ARGUMENTS[] = {
    {"getScript", 0},        {"executeDispatch", 1}, {"loadComponentFromURL", 0},
    {"lookup_procedure", 0}, {"run_procedure", 0},   {"run_procedure_array", 0},
    {"getattr", 1},
};

// The attribute that holds a UNO URL's whole text.
constexpr std::string_view URL_TEXT_ATTRIBUTE = "Complete";

bool equal_ignoring_case(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

// Blanks before an address do not change it.
std::string_view without_leading_blanks(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\n\r\f\v");
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// The refused text that `text` is (or, for a scheme, begins with); `whole`
// tells whether `text` is all of the value or only its known beginning.
const RefusedText* find_refused_text(std::string_view text, bool whole) {
  for (const RefusedText& refused : REFUSED_TEXTS) {
    if (refused.match == TextMatch::Whole) {
      if (whole && text == refused.text) return &refused;
      continue;
    }
    const std::string_view address = without_leading_blanks(text);
    if (address.size() >= refused.text.size() &&
        equal_ignoring_case(address.substr(0, refused.text.size()), refused.text)) {
      return &refused;
    }
  }
  return nullptr;
}

void record_text(AnalysisState& state, const RefusedText& refused, const python::Node& node) {
  const std::string_view message = refused.message.empty() ? refused.text : refused.message;
  record_finding(state, refused.category, std::string(message), line_of(state, node));
}

void judge_text(AnalysisState& state, std::string_view text, bool whole, const python::Node& node) {
  if (const RefusedText* refused = find_refused_text(text, whole)) record_text(state, *refused, node);
}

// A plain literal is judged where it stands; anything else is folded, to
// every text it may have, and to its known beginning when it may also be
// something not known before the run.
void judge_folded(AnalysisState& state, const python::Node& value, const python::Node& where) {
  if (value.kind == python::NodeKind::Constant || value.kind == python::NodeKind::Starred) return;
  const FoldedTexts texts = fold_path_texts(state, value, 0);
  for (const std::string& text : texts.texts) judge_text(state, text, true, where);
  if (!texts.unknown) return;
  if (const auto prefix = folded_prefix(state, value)) judge_text(state, *prefix, false, where);
}

std::optional<std::size_t> text_argument_index(AnalysisState& state, const python::Call& call) {
  std::string_view callee;
  std::string method;
  if (const auto* name = python::node_cast<python::Name>(call.func)) {
    callee = name->id;
  } else if (const auto read = read_attribute(state, effective_callee(state, *call.func))) {
    method = read->attr;
    callee = method;
  }
  if (is_service_factory_callee(state, *call.func)) return 0;
  for (const TextArgument& known : TEXT_ARGUMENTS) {
    if (known.callee == callee) return known.index;
  }
  return std::nullopt;
}

void check_call(AnalysisState& state, const python::Call& call) {
  const auto index = text_argument_index(state, call);
  if (index && *index < call.args().size()) judge_folded(state, *call.args()[*index], call);
}

void check_assignment(AnalysisState& state, const python::Assign& assign) {
  for (const python::Node* target : assign.targets) {
    const auto* attribute = python::node_cast<python::Attribute>(target);
    if (attribute != nullptr && attribute->attr->id == URL_TEXT_ATTRIBUTE) judge_folded(state, *assign.value, assign);
  }
}

void check_literal(AnalysisState& state, const python::FlatNode& entry) {
  if (const auto* joined = python::node_cast<python::JoinedStr>(entry.node)) {
    if (const auto text = string_literal_value(*joined)) {
      judge_text(state, *text, true, *joined);
    } else if (const auto prefix = literal_prefix(*joined)) {
      judge_text(state, *prefix, false, *joined);
    }
    return;
  }
  const auto* constant = python::node_cast<python::Constant>(entry.node);
  if (constant == nullptr || !constant->is_string()) return;
  judge_text(state, constant->string_value(), true, *constant);
}

}  // namespace

void check_application_texts(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  for (const python::FlatNode& entry : nodes) {
    if (state.overflow) return;
    switch (entry.kind) {
      case python::NodeKind::Constant:
      case python::NodeKind::JoinedStr: check_literal(state, entry); break;
      case python::NodeKind::Call: check_call(state, static_cast<const python::Call&>(*entry.node)); break;
      case python::NodeKind::Assign: check_assignment(state, static_cast<const python::Assign&>(*entry.node)); break;
      default: break;
    }
  }
}
