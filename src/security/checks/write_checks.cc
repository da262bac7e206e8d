#include "security/checks/write_checks.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/paths.h"
#include "base/utf8.h"
#include "security/checks/archive_members.h"
#include "security/checks/open_flags.h"
#include "security/paths/fold_path.h"
#include "security/paths/null_device.h"
#include "security/paths/path_containment.h"
#include "security/paths/path_objects.h"
#include "security/resolution/attribute_reads.h"
#include "security/resolution/name_resolution.h"
#include "security/tables/file_urls.h"
#include "security/tables/filesystem_encoding.h"
#include "security/tables/name_classification.h"
#include "security/tables/path_text.h"
#include "security/tables/write_call_table.h"

namespace {

std::uint64_t component_count(std::string_view path) {
  std::uint64_t count = 1;
  for (char c : path) count += c == '/' ? 1 : 0;
  return count;
}

// A regular file with another hard link lies, as data, wherever that link is:
// writing it through the work directory writes there too.
bool shares_its_data(const std::string& resolved) {
  struct stat status {};
  return ::lstat(resolved.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink > 1;
}

// Whether some write root holds the absolute path, as the file system sees it,
// or the path is the null device, which keeps nothing. False also when the
// containment allowance is used up (which sets overflow).
bool inside_write_roots(AnalysisState& state, const std::string& path) {
  if (path.size() > MAX_CHECKED_PATH_BYTES) return false;
  if (const auto known = state.containment_memo.find(path); known != state.containment_memo.end()) {
    return known->second;
  }
  bool inside = false;
  for (const std::string& root : state.write_roots) {
    if (!take_containment(state, component_count(root) + component_count(path))) return false;
    if (const auto resolved = ensure_inside_root(root, path)) {
      inside = !shares_its_data(*resolved);
      break;
    }
  }
  if (!inside) {
    if (!take_containment(state, component_count(path))) return false;
    inside = resolves_to_null_device(path);
  }
  state.containment_memo.emplace(path, inside);
  return inside;
}

void warn_unverifiable_mode(AnalysisState& state, std::uint64_t line, std::string_view label) {
  add_warning(state, line, fmt::format("open mode not statically verifiable ({})", label));
}

// Whether a mode may hold one of the letters, read from the texts it is
// folded to as a path's texts are (a literal, "".join(["w", "b"]), a name
// bound to such texts); none when a text of it is not known before the run.
std::optional<bool> mode_holds(AnalysisState& state, const python::Node& mode, std::string_view letters) {
  const FoldedTexts texts = fold_path_texts(state, mode, 0);
  if (texts.unknown || texts.texts.empty()) return std::nullopt;
  return std::any_of(texts.texts.begin(), texts.texts.end(),
                     [letters](const std::string& text) { return text.find_first_of(letters) != std::string::npos; });
}

void warn_unverifiable_path(AnalysisState& state, std::uint64_t line, std::string_view label) {
  add_warning(state, line, fmt::format("path not statically verifiable ({})", label));
}

void warn_relative_path(AnalysisState& state, std::uint64_t line, std::string_view label) {
  add_warning(state, line,
              fmt::format("relative path not statically verifiable ({}); build paths from QVT_WORK_DIR", label));
}

// A target given through `*` or `**` cannot be known; a missing one is a
// call that fails before it writes.
void check_write_argument(AnalysisState& state, ModeArgument target, std::uint64_t line, std::string_view label) {
  if (target.expr != nullptr) {
    check_write_target(state, *target.expr, line, label);
  } else if (target.unpacked) {
    warn_unverifiable_path(state, line, label);
  }
}

void check_os_open(AnalysisState& state, ModeArgument path, ModeArgument flags, std::uint64_t line,
                   std::string_view label) {
  if (flags.unpacked) {
    warn_unverifiable_mode(state, line, label);
    return;
  }
  if ((path.expr == nullptr && !path.unpacked) || flags.expr == nullptr) return;
  switch (decide_open_flags(state, *flags.expr)) {
    case FlagsVerdict::Read: break;
    case FlagsVerdict::Unknown: warn_unverifiable_mode(state, line, label); break;
    case FlagsVerdict::Write: check_write_argument(state, path, line, label); break;
  }
}

// Whether a call whose mode argument decides writes: a literal mode holding
// one of the write letters does, a missing one as the call's default says; a
// mode not known before the run is warned about.
bool mode_writes(AnalysisState& state, ModeArgument mode, const WriteCallSpec& spec, std::uint64_t line,
                 std::string_view label) {
  if (mode.unpacked) {
    warn_unverifiable_mode(state, line, label);
    return false;
  }
  if (mode.expr == nullptr) return spec.writes_without_mode;
  const auto writes = mode_holds(state, *mode.expr, spec.write_letters);
  if (!writes) warn_unverifiable_mode(state, line, label);
  return writes.value_or(false);
}

// The paths a target's text names: a `file:` URL its paths, any other text
// itself as a path. SQLite reads a URI's path up to its query, and keeps
// ":memory:" and "" in memory: no file.
std::vector<std::string> named_paths(std::string text, TargetForm form) {
  std::vector<std::string> paths = form == TargetForm::Path ? std::vector<std::string>{} : file_url_paths(text);
  if (paths.empty()) paths.push_back(std::move(text));
  if (form == TargetForm::Database) {
    paths.resize(1);
    if (paths.front().empty() || paths.front() == ":memory:") return {};
  }
  return paths;
}

// The directory that holds a path's first name with a part not known (see
// NAME_PART_MARK): the path lies where that directory does, as the part
// holds no separator. None when the path is relative there, or when ".."
// follows such a name (what it leaves is not known; a name that is ".."
// before the part would be if the part were cut off).
std::optional<std::string> directory_of_unknown_name(std::string_view path) {
  const std::size_t mark = path.find(NAME_PART_MARK);
  const std::size_t slash = path.rfind('/', mark);
  if (slash == std::string_view::npos) return std::nullopt;
  for (std::string_view component : path_components(path.substr(slash + 1))) {
    const std::size_t cut = component.find(NAME_PART_MARK);
    if (component.substr(0, cut) == "..") return std::nullopt;
  }
  return std::string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash));
}

// How a text with a part not known is shown in a finding.
std::string with_unknown_parts_shown(std::string_view text) {
  std::string shown;
  std::string_view rest = text;
  for (std::size_t at = rest.find(NAME_PART_MARK); at != std::string_view::npos; at = rest.find(NAME_PART_MARK)) {
    shown.append(rest.substr(0, at));
    shown.push_back('*');
    rest.remove_prefix(at + NAME_PART_MARK.size());
  }
  shown.append(rest);
  return shown;
}

// Refused when any text the target may have lies outside every root;
// warned about only when none does and some text is not known or relative.
TargetVerdict judge_target_texts(AnalysisState& state, const FoldedTexts& folded, TargetForm form) {
  TargetVerdict verdict{std::nullopt, folded.unknown, false};
  for (const std::string& text : folded.texts) {
    for (const std::string& named : named_paths(text, form)) {
      const std::optional<std::string> expanded = expand_user_home(state, named);
      if (!expanded) {
        verdict.unknown = true;
        continue;
      }
      std::string target = filesystem_bytes(*expanded);
      const bool marked = target.find(NAME_PART_MARK) != std::string::npos;
      const std::optional<std::string> directory = marked ? directory_of_unknown_name(target) : target;
      if (marked && !directory) {
        verdict.unknown = true;
      } else if (!target.starts_with('/')) {
        verdict.relative = true;
      } else if (!inside_write_roots(state, *directory)) {
        verdict.outside = with_unknown_parts_shown(target);
        return verdict;
      }
    }
  }
  return verdict;
}

TargetVerdict fold_write_target(AnalysisState& state, const python::Node& path, TargetForm form) {
  return judge_target_texts(state, fold_target_texts(state, path), form);
}

// Plain paths are judged once per source text.
TargetVerdict judge_write_target(AnalysisState& state, const python::Node& path, TargetForm form) {
  if (form != TargetForm::Path || path.end <= path.start || path.end > state.source.size()) {
    return fold_write_target(state, path, form);
  }
  const std::string_view text = state.source.substr(path.start, path.end - path.start);
  const BindingKey key{scope_of(state, path), text};
  if (const auto known = state.target_verdicts.find(key); known != state.target_verdicts.end()) return known->second;
  TargetVerdict verdict = fold_write_target(state, path, form);
  if (!state.overflow) state.target_verdicts.emplace(key, verdict);
  return verdict;
}

void report_verdict(AnalysisState& state, const TargetVerdict& verdict, std::uint64_t line, std::string_view label) {
  if (verdict.outside) {
    // A bytes literal or an escape may hold bytes that are not UTF-8.
    record_finding(state, GuardCategory::WriteOutsideWorkDir,
                   fmt::format("{} to {}", label, display_path(*verdict.outside)), line);
  } else if (verdict.unknown) {
    warn_unverifiable_path(state, line, label);
  } else if (verdict.relative) {
    warn_relative_path(state, line, label);
  }
}

// The stand-in for the random letters of a temporary file's name.
constexpr std::string_view RANDOM_NAME = "XXXXXXXX";

// A prefix or suffix of a temporary file's name: its texts, or the default
// when it is missing or None.
FoldedTexts name_part_texts(AnalysisState& state, const python::Node* part, std::string_view default_text) {
  const auto* constant = part == nullptr ? nullptr : python::node_cast<python::Constant>(part);
  if (part == nullptr || (constant != nullptr && constant->value_kind == python::ConstantKind::None)) {
    return FoldedTexts{{std::string(default_text)}, false};
  }
  return fold_path_texts(state, *part, 0);
}

// tempfile makes its file at os.path.join(dir, prefix + letters + suffix): a
// prefix or suffix that holds "/" or ".." leads elsewhere, and an absolute
// prefix replaces the directory, which without `dir` the environment chooses.
// The directory is judged first, so that a directory outside is what the
// finding names.
void check_temporary_name(AnalysisState& state, ModeArgument dir, ModeArgument prefix, ModeArgument suffix,
                          std::uint64_t line, std::string_view label) {
  if (dir.unpacked || prefix.unpacked || suffix.unpacked) {
    warn_unverifiable_path(state, line, label);
    return;
  }
  const FoldedTexts directories = dir.expr == nullptr ? FoldedTexts{{}, true} : fold_path_texts(state, *dir.expr, 0);
  const FoldedTexts prefixes = name_part_texts(state, prefix.expr, "tmp");
  const FoldedTexts suffixes = name_part_texts(state, suffix.expr, "");
  FoldedTexts paths{directories.texts, prefixes.unknown || suffixes.unknown};
  for (const std::string& start : prefixes.texts) {
    for (const std::string& end : suffixes.texts) {
      const std::string name = start + std::string(RANDOM_NAME) + end;
      if (!take_unit(state) || !charge_text(state, name.size())) return;
      if (name.starts_with('/')) {
        paths.texts.push_back(name);
        continue;
      }
      paths.unknown = paths.unknown || directories.unknown;
      for (const std::string& directory : directories.texts) {
        const std::array<std::string, 2> parts = {directory, name};
        std::string joined = join_path_text(parts);
        if (!take_unit(state) || !charge_text(state, joined.size())) return;
        paths.texts.push_back(std::move(joined));
      }
    }
  }
  report_verdict(state, judge_target_texts(state, paths, TargetForm::Path), line, label);
}

// Whether a copy keeps links as links: its switch holds the value that does
// so, or a value not known before the run.
bool keeps_links(const WriteCallSpec& spec, ModeArgument link_switch) {
  if (link_switch.expr == nullptr) return link_switch.unpacked;
  const auto* constant = python::node_cast<python::Constant>(link_switch.expr);
  if (constant == nullptr) return true;
  switch (constant->value_kind) {
    case python::ConstantKind::True: return spec.keeps_links;
    case python::ConstantKind::False:
    case python::ConstantKind::None: return !spec.keeps_links;
    case python::ConstantKind::Int: return (constant->int_value != 0 || constant->int_too_large) == spec.keeps_links;
    default: return true;
  }
}

}  // namespace

const python::Node* select_argument(const python::Call& call, std::uint32_t index, std::string_view keyword) {
  // A starred argument at or before `index` leaves its position unknown.
  const auto& args = call.args();
  if (args.size() > index) {
    bool starred = false;
    for (std::uint32_t i = 0; i <= index; ++i) starred = starred || args[i]->kind == python::NodeKind::Starred;
    if (!starred) return args[index];
  }
  for (const python::Keyword* candidate : call.keywords()) {
    if (candidate->arg != nullptr && candidate->arg->id == keyword) return candidate->value;
  }
  return nullptr;
}

ModeArgument select_mode(const python::Call& call, std::uint32_t index, std::string_view keyword) {
  ModeArgument mode{select_argument(call, index, keyword), false};
  if (mode.expr != nullptr) return mode;
  const auto& args = call.args();
  for (std::uint32_t i = 0; i <= index && i < args.size(); ++i) {
    mode.unpacked = mode.unpacked || args[i]->kind == python::NodeKind::Starred;
  }
  for (const python::Keyword* candidate : call.keywords()) mode.unpacked = mode.unpacked || candidate->arg == nullptr;
  return mode;
}

void check_open_mode(AnalysisState& state, std::uint64_t line, const python::Node* path, ModeArgument mode,
                     std::string_view label) {
  check_open_mode(state, line, ModeArgument{path, false}, mode, label);
}

void check_open_mode(AnalysisState& state, std::uint64_t line, ModeArgument path, ModeArgument mode,
                     std::string_view label) {
  if (mode.unpacked) {
    warn_unverifiable_mode(state, line, label);
    return;
  }
  if ((path.expr == nullptr && !path.unpacked) || mode.expr == nullptr) return;
  const auto writes = mode_holds(state, *mode.expr, "wax+");
  if (!writes) {
    warn_unverifiable_mode(state, line, label);
    return;
  }
  if (*writes) check_write_argument(state, path, line, label);
}

void check_write_target(AnalysisState& state, const python::Node& path, std::uint64_t line, std::string_view label,
                        TargetForm form) {
  report_verdict(state, judge_write_target(state, path, form), line, label);
}

void check_write_call(AnalysisState& state, const python::Call& call, std::string_view resolved, std::uint64_t line) {
  const std::string callee = canonical_module_name(resolved);
  if (const WriteCallSpec* spec = find_write_call(callee)) check_write_spec(state, *spec, call, nullptr, callee, line);
}

void check_write_spec(AnalysisState& state, const WriteCallSpec& spec, const python::Call& call,
                      const python::Node* self, std::string_view callee, std::uint64_t line, std::uint32_t skipped) {
  const std::string_view label = spec.label.empty() ? callee : spec.label;
  const auto argument = [&](ArgumentSlot slot) {
    if (self != nullptr && slot.position == 0) return ModeArgument{self, false};
    const std::uint32_t position =
        self != nullptr && slot.position != KEYWORD_ONLY ? slot.position - 1 + skipped : slot.position;
    return select_mode(call, position, slot.keyword);
  };
  if (spec.mode == WriteMode::OsFlags) {
    check_os_open(state, argument(spec.targets[0]), argument(spec.mode_slot), line, label);
    return;
  }
  if (spec.mode == WriteMode::Letters && !mode_writes(state, argument(spec.mode_slot), spec, line, label)) return;
  if (!spec.name_prefix.keyword.empty()) {
    check_temporary_name(state, argument(spec.targets[0]), argument(spec.name_prefix), argument(spec.name_suffix), line,
                         label);
    return;
  }
  check_archive_members(state, spec.members,
                        {argument({KEYWORD_ONLY, "filter"}), argument({2, "format"}), argument({0, "filename"})}, line,
                        label);
  // A link copied as a link points where its source does.
  if (!spec.link_switch.keyword.empty() && keeps_links(spec, argument(spec.link_switch))) {
    check_write_argument(state, argument(spec.link_source), line, label);
  }
  for (const ArgumentSlot slot : spec.targets) {
    if (slot.keyword.empty()) continue;
    const ModeArgument target = argument(slot);
    if (target.expr != nullptr) {
      check_write_target(state, *target.expr, line, label, spec.form);
    } else if (target.unpacked || spec.missing == MissingTarget::Unknown) {
      warn_unverifiable_path(state, line, label);
    } else if (spec.missing == MissingTarget::CurrentDirectory) {
      warn_relative_path(state, line, label);
    }
  }
}
