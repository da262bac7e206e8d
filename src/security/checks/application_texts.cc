#include "security/checks/application_texts.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "security/checks/uno_services.h"
#include "security/paths/fold_path.h"
#include "security/paths/folded_prefix.h"
#include "security/resolution/attribute_reads.h"
#include "security/tables/string_literal.h"

namespace {

// A whole name, or the scheme an address begins with (compared without
// regard to case, as URL schemes are).
enum class TextMatch { Whole, Scheme };

// Where a text is judged: wherever it stands as a literal (a name no other
// text shares), or only where a call takes an address (a scheme that
// ordinary texts share: `http:` in an XML namespace).
enum class TextPlace { Anywhere, Address };

struct RefusedText {
  std::string_view text;  // a scheme in lower case
  TextMatch match;
  GuardCategory category;
  std::string_view message;
  TextPlace place = TextPlace::Anywhere;
};

// LibreOffice's services by their service and implementation names (those
// that start programs, and the connectors, acceptors and URL resolvers that
// speak UNO over TCP), its addresses of Basic and Python code (a dispatched
// or loaded `macro:` URL, a script provider's `vnd.sun.star.script:` URI),
// the load argument that lets a document's macros run, the dispatch that
// opens a link in the system's browser; GIMP's procedures by their procedure
// names and their names in GIMP 2's procedure database; and the network
// schemes of the addresses LibreOffice loads, stores and copies and of Gio's
// D-Bus connections.
constexpr RefusedText REFUSED_TEXTS[] = {
    {"com.sun.star.system.SystemShellExecute", TextMatch::Whole, GuardCategory::ProcessLaunch, {}},
    {"com.sun.star.comp.system.SystemShellExecute", TextMatch::Whole, GuardCategory::ProcessLaunch, {}},
    {"com.sun.star.system.SimpleCommandMail", TextMatch::Whole, GuardCategory::ProcessLaunch, {}},
    {"com.sun.star.comp.system.SimpleCommandMail", TextMatch::Whole, GuardCategory::ProcessLaunch, {}},
    {"com.sun.star.system.SimpleSystemMail", TextMatch::Whole, GuardCategory::ProcessLaunch, {}},
    {"com.sun.star.system.SystemMailProvider", TextMatch::Whole, GuardCategory::ProcessLaunch, {}},
    {"com.sun.star.connection.Connector", TextMatch::Whole, GuardCategory::NetworkAccess, {}},
    {"com.sun.star.comp.io.Connector", TextMatch::Whole, GuardCategory::NetworkAccess, {}},
    {"com.sun.star.connection.Acceptor", TextMatch::Whole, GuardCategory::NetworkAccess, {}},
    {"com.sun.star.comp.io.Acceptor", TextMatch::Whole, GuardCategory::NetworkAccess, {}},
    {"com.sun.star.bridge.UnoUrlResolver", TextMatch::Whole, GuardCategory::NetworkAccess, {}},
    {"com.sun.star.comp.bridge.UnoUrlResolver", TextMatch::Whole, GuardCategory::NetworkAccess, {}},
    {"macro:", TextMatch::Scheme, GuardCategory::AnalysisBypass, "macro: URL"},
    {"vnd.sun.star.script:", TextMatch::Scheme, GuardCategory::AnalysisBypass, "vnd.sun.star.script: URL"},
    {"MacroExecutionMode", TextMatch::Whole, GuardCategory::AnalysisBypass, {}},
    {".uno:openhyperlink", TextMatch::Scheme, GuardCategory::ProcessLaunch, ".uno:OpenHyperlink"},
    {"python-fu-eval", TextMatch::Whole, GuardCategory::AnalysisBypass, {}},
    {"python_fu_eval", TextMatch::Whole, GuardCategory::AnalysisBypass, {}},
    {"plug-in-script-fu-eval", TextMatch::Whole, GuardCategory::AnalysisBypass, {}},
    {"plug_in_script_fu_eval", TextMatch::Whole, GuardCategory::AnalysisBypass, {}},
    {"plug-in-script-fu-server", TextMatch::Whole, GuardCategory::NetworkAccess, {}},
    {"plug_in_script_fu_server", TextMatch::Whole, GuardCategory::NetworkAccess, {}},
    {"plug-in-web-browser", TextMatch::Whole, GuardCategory::ProcessLaunch, {}},
    {"plug_in_web_browser", TextMatch::Whole, GuardCategory::ProcessLaunch, {}},
    {"http:", TextMatch::Scheme, GuardCategory::NetworkAccess, "http: URL", TextPlace::Address},
    {"https:", TextMatch::Scheme, GuardCategory::NetworkAccess, "https: URL", TextPlace::Address},
    {"ftp:", TextMatch::Scheme, GuardCategory::NetworkAccess, "ftp: URL", TextPlace::Address},
    {"ftps:", TextMatch::Scheme, GuardCategory::NetworkAccess, "ftps: URL", TextPlace::Address},
    {"sftp:", TextMatch::Scheme, GuardCategory::NetworkAccess, "sftp: URL", TextPlace::Address},
    {"smb:", TextMatch::Scheme, GuardCategory::NetworkAccess, "smb: URL", TextPlace::Address},
    {"dav:", TextMatch::Scheme, GuardCategory::NetworkAccess, "dav: URL", TextPlace::Address},
    {"davs:", TextMatch::Scheme, GuardCategory::NetworkAccess, "davs: URL", TextPlace::Address},
    {"webdav:", TextMatch::Scheme, GuardCategory::NetworkAccess, "webdav: URL", TextPlace::Address},
    {"webdavs:", TextMatch::Scheme, GuardCategory::NetworkAccess, "webdavs: URL", TextPlace::Address},
    {"vnd.sun.star.webdav:", TextMatch::Scheme, GuardCategory::NetworkAccess, "vnd.sun.star.webdav: URL",
     TextPlace::Address},
    {"vnd.sun.star.webdavs:", TextMatch::Scheme, GuardCategory::NetworkAccess, "vnd.sun.star.webdavs: URL",
     TextPlace::Address},
    {"vnd.libreoffice.cmis:", TextMatch::Scheme, GuardCategory::NetworkAccess, "vnd.libreoffice.cmis: URL",
     TextPlace::Address},
    {"tcp:", TextMatch::Scheme, GuardCategory::NetworkAccess, "tcp: D-Bus address", TextPlace::Address},
    {"nonce-tcp:", TextMatch::Scheme, GuardCategory::NetworkAccess, "nonce-tcp: D-Bus address", TextPlace::Address},
};

struct TextArgument {
  std::string_view callee;  // the function's name or the method's
  std::size_t index;
};

// Where a call takes a service, procedure or address (the service factory's
// methods aside, which uno_services knows): LibreOffice's loads, stores and
// the file operations of its SimpleFileAccess (both ends of a copy or move),
// GIMP's procedure lookups, Gio's D-Bus connections and servers by address.
constexpr TextArgument TEXT_ARGUMENTS[] = {
    {"getScript", 0},
    {"executeDispatch", 1},
    {"loadComponentFromURL", 0},
    {"storeToURL", 0},
    {"storeAsURL", 0},
    {"copy", 0},
    {"copy", 1},
    {"move", 0},
    {"move", 1},
    {"openFileRead", 0},
    {"openFileWrite", 0},
    {"openFileReadWrite", 0},
    {"writeFile", 0},
    {"createFolder", 0},
    {"getFolderContents", 0},
    {"lookup_procedure", 0},
    {"run_procedure", 0},
    {"run_procedure_array", 0},
    {"getattr", 1},
    {"new_for_address", 0},
    {"new_for_address_sync", 0},
    {"dbus_address_get_stream", 0},
    {"dbus_address_get_stream_sync", 0},
    {"new_sync", 0},
};

// D-Bus addresses are lists: each entry after a ';' is tried in turn.
constexpr char ADDRESS_SEPARATOR = ';';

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

// The refused text of the place that `text` is (or, for a scheme, begins
// with); `whole` tells whether `text` is all of the value or only its known
// beginning.
const RefusedText* find_refused_text(std::string_view text, bool whole, TextPlace place) {
  for (const RefusedText& refused : REFUSED_TEXTS) {
    if (refused.place != place) continue;
    if (refused.match == TextMatch::Whole) {
      if (whole && text == refused.text) return &refused;
      continue;
    }
    const std::string_view start = without_leading_blanks(text);
    if (start.size() >= refused.text.size() &&
        equal_ignoring_case(start.substr(0, refused.text.size()), refused.text)) {
      return &refused;
    }
  }
  return nullptr;
}

void record_text(AnalysisState& state, const RefusedText& refused, const python::Node& node) {
  const std::string_view message = refused.message.empty() ? refused.text : refused.message;
  record_finding(state, refused.category, std::string(message), line_of(state, node));
}

void judge_text(AnalysisState& state, std::string_view text, bool whole, const python::Node& node,
                TextPlace place = TextPlace::Anywhere) {
  if (const RefusedText* refused = find_refused_text(text, whole, place)) record_text(state, *refused, node);
}

// An address is judged by each of its entries; a known beginning only by the
// entries it holds whole and the one it begins.
void judge_address(AnalysisState& state, std::string_view text, bool whole, const python::Node& node) {
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(ADDRESS_SEPARATOR, start);
    const bool last = end == std::string_view::npos;
    judge_text(state, text.substr(start, last ? std::string_view::npos : end - start), whole || !last, node,
               TextPlace::Address);
    if (last) return;
    start = end + 1;
  }
}

// A plain literal is judged where it stands; anything else is folded, to
// every text it may have, and to its known beginning when it may also be
// something not known before the run. The schemes judged only where an
// address is taken are judged on the literal too.
void judge_folded(AnalysisState& state, const python::Node& value, const python::Node& where) {
  if (value.kind == python::NodeKind::Starred) return;
  if (value.kind == python::NodeKind::Constant) {
    const auto& constant = static_cast<const python::Constant&>(value);
    if (constant.is_string()) judge_address(state, constant.string_value(), true, where);
    return;
  }
  const FoldedTexts texts = fold_path_texts(state, value, 0);
  for (const std::string& text : texts.texts) {
    judge_text(state, text, true, where);
    judge_address(state, text, true, where);
  }
  if (!texts.unknown) return;
  if (const auto prefix = folded_prefix(state, value)) {
    judge_text(state, *prefix, false, where);
    judge_address(state, *prefix, false, where);
  }
}

// The positions of the call's arguments that are services, procedures or
// addresses.
std::vector<std::size_t> text_argument_indexes(AnalysisState& state, const python::Call& call) {
  std::string_view callee;
  std::string method;
  if (const auto* name = python::node_cast<python::Name>(call.func)) {
    callee = name->id;
  } else if (const auto read = read_attribute(state, effective_callee(state, *call.func))) {
    method = read->attr;
    callee = method;
  }
  std::vector<std::size_t> indexes;
  if (is_service_factory_callee(state, *call.func)) indexes.push_back(0);
  for (const TextArgument& known : TEXT_ARGUMENTS) {
    if (known.callee == callee) indexes.push_back(known.index);
  }
  return indexes;
}

void check_call(AnalysisState& state, const python::Call& call) {
  for (const std::size_t index : text_argument_indexes(state, call)) {
    if (index < call.args().size()) judge_folded(state, *call.args()[index], call);
  }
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
