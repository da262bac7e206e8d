/*
 * Decides whether an archive extraction call leaves tar members free to land outside its
 * destination, and records a WriteOutsideWorkDir finding if so. keeps_members_inside accepts the
 * call's filter only when it is a listed name or resolves only to the listed tarfile functions.
 * unpacks_zip, used only for ArchiveMembers::ByFormat, excuses calls whose format or file name
 * says zip.
 */
#include "security/checks/archive_members.h"

#include <algorithm>
#include <string>

#include "security/paths/fold_path.h"
#include "security/resolution/name_resolution.h"
#include "security/tables/name_classification.h"
#include "security/tables/string_literal.h"

namespace {

// The filters, by name or as tarfile's functions, that refuse members
// outside the destination, absolute names and links that leave it.
constexpr std::string_view SAFE_FILTER_NAMES[] = {"data", "tar"};
constexpr std::string_view SAFE_FILTER_FUNCTIONS[] = {"tarfile.data_filter", "tarfile.tar_filter"};

constexpr std::string_view ZIP_FORMAT = "zip";
constexpr std::string_view ZIP_EXTENSION = ".zip";

template <std::size_t N>
bool listed(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

bool keeps_members_inside(AnalysisState& state, const ModeArgument& filter) {
  // A filter that is absent, or that may only sit inside a * or ** argument, does not count.
  if (filter.expr == nullptr) return false;
  if (const auto name = string_literal_value(*filter.expr)) return listed(SAFE_FILTER_NAMES, *name);
  VisitingList visiting;
  const CandidateList functions = resolve_expr_names(state, *filter.expr, 0, visiting);
  // Every resolved candidate must be a listed function; a filter that resolves to no candidates at
  // all is not enough.
  return !functions.empty() && std::all_of(functions.begin(), functions.end(), [](const std::string& function) {
    return listed(SAFE_FILTER_FUNCTIONS, canonical_module_name(function));
  });
}

bool is_none(const python::Node& node) {
  const auto* constant = python::node_cast<python::Constant>(&node);
  return constant != nullptr && constant->value_kind == python::ConstantKind::None;
}

// shutil.unpack_archive's format: given, or found from the file's name by its
// ending; unknown counts as tar.
bool unpacks_zip(AnalysisState& state, const ExtractionArguments& arguments) {
  // A format that may sit in an unpacked argument is not known to be zip, so the members count as
  // tar.
  if (arguments.format.unpacked) return false;
  if (arguments.format.expr != nullptr && !is_none(*arguments.format.expr)) {
    return string_literal_value(*arguments.format.expr) == ZIP_FORMAT;
  }
  if (arguments.archive.expr == nullptr) return false;
  const FoldedTexts names = fold_path_texts(state, *arguments.archive.expr, 0);
  // Every folded name must end in .zip exactly, and the test is case-sensitive; a name that may
  // also be something unknown fails.
  return !names.unknown && !names.texts.empty() &&
         std::all_of(names.texts.begin(), names.texts.end(),
                     [](const std::string& name) { return name.ends_with(ZIP_EXTENSION); });
}

}  // namespace

void check_archive_members(AnalysisState& state, ArchiveMembers members, const ExtractionArguments& arguments,
                           std::uint64_t line, std::string_view label) {
  if (members == ArchiveMembers::None || keeps_members_inside(state, arguments.filter)) return;
  if (members == ArchiveMembers::ByFormat && unpacks_zip(state, arguments)) return;
  std::string message(label);
  message.append(" without filter='data'");
  // The message's length is charged to the state's text budget first, and when that charge is
  // refused no finding is recorded.
  if (!charge_text(state, message.size())) return;
  record_finding(state, GuardCategory::WriteOutsideWorkDir, std::move(message), line);
}
