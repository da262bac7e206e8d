/*
 * Checks the calls of a Python script that may write files: open, codecs.open, os.open, shutil
 * moves and copies, and pathlib writes and opens. select_mode picks the path and mode arguments by
 * position or keyword and notes when `*` or `**` may hide them. A writing mode or flag sends the
 * path to check_write_target, which folds it to one text, expands the home directory and tests the
 * absolute result against the write roots. Paths and modes that cannot be known give warnings; an
 * absolute path outside every root that is not the null device is a WriteOutsideWorkDir finding.
 */
#include "security/write_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>

#include "base/utf8.h"
#include "security/attribute_reads.h"
#include "security/fold_path.h"
#include "security/name_classification.h"
#include "security/name_resolution.h"
#include "security/null_device.h"
#include "security/open_flags.h"
#include "security/path_containment.h"
#include "security/path_text.h"

namespace {

constexpr std::string_view OPEN_LABEL = "open()";
constexpr std::string_view PATH_OPEN_LABEL = "Path.open()";
constexpr std::string_view OS_OPEN_LABEL = "os.open";
constexpr std::string_view SHUTIL_MOVE_LABEL = "shutil.move";

// Methods of a path object that give another path object, so path_object follows their receiver
// instead of stopping.
constexpr std::array<std::string_view, 7> PATH_KEEPING_METHODS = {
    "resolve", "absolute", "joinpath", "with_name", "with_stem", "with_suffix", "expanduser",
};

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& set) {
  for (std::string_view entry : set) {
    if (text == entry) return true;
  }
  return false;
}

// One more than the number of slashes, e.g. "/a/b" gives 3; it is the cost charged to the
// containment allowance.
std::uint64_t component_count(std::string_view path) {
  std::uint64_t count = 1;
  for (char c : path) count += c == '/' ? 1 : 0;
  return count;
}

// Takes the cost of inspecting path components; when the containment
// allowance is used up, sets overflow and answers false.
bool take_containment(AnalysisState& state, std::uint64_t cost) {
  // The allowance is zeroed on a shortfall, so every later containment check fails as well, even a
  // cheaper one.
  if (state.containment_allowance < cost) {
    state.containment_allowance = 0;
    state.overflow = true;
    return false;
  }
  state.containment_allowance -= cost;
  return true;
}

// Whether some write root holds the absolute path, as the file system sees it,
// or the path is the null device, which keeps nothing. False also when the
// containment allowance is used up (which sets overflow).
bool inside_write_roots(AnalysisState& state, const std::string& path) {
  // A path longer than MAX_CHECKED_PATH_BYTES is never inside and is not memoised.
  if (path.size() > MAX_CHECKED_PATH_BYTES) return false;
  // A path seen before is answered from the memo without charging the allowance again.
  if (const auto known = state.containment_memo.find(path); known != state.containment_memo.end()) {
    return known->second;
  }
  bool inside = false;
  for (const std::string& root : state.write_roots) {
    // Each root costs the components of the root and of the path, e.g. root /work/out (3) and path
    // /work/out/a.txt (4) cost 7. Running out returns false without memoising.
    if (!take_containment(state, component_count(root) + component_count(path))) return false;
    if (ensure_inside_root(root, path)) {
      inside = true;
      break;
    }
  }
  // The null device is tried only when no root holds the path, at the cost of the path's
  // components alone.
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

void warn_unverifiable_path(AnalysisState& state, std::uint64_t line, std::string_view label) {
  add_warning(state, line, fmt::format("path not statically verifiable ({})", label));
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

// os.open writes only when its flags say so: flags decided Read pass, Unknown warns, and Write
// checks the path. Flags that `*` or `**` may hold warn before the path is looked at.
void check_os_open(AnalysisState& state, const python::Call& call, std::uint64_t line) {
  const ModeArgument path = select_mode(call, 0, "path");
  const ModeArgument flags = select_mode(call, 1, "flags");
  if (flags.unpacked) {
    warn_unverifiable_mode(state, line, OS_OPEN_LABEL);
    return;
  }
  // A call missing its flags, or its path with nothing unpacked, fails before it opens anything,
  // so nothing is checked.
  if ((path.expr == nullptr && !path.unpacked) || flags.expr == nullptr) return;
  switch (decide_open_flags(state, *flags.expr)) {
    case FlagsVerdict::Read: break;
    case FlagsVerdict::Unknown: warn_unverifiable_mode(state, line, OS_OPEN_LABEL); break;
    case FlagsVerdict::Write: check_write_argument(state, path, line, OS_OPEN_LABEL); break;
  }
}

// Recognition stops at the folding depth; what lies deeper is unknown, so the
// analysis fails closed (overflow) rather than answering "not a path".
bool beyond_path_depth(AnalysisState& state, std::uint64_t depth) {
  if (depth < MAX_FOLD_DEPTH) return false;
  state.overflow = true;
  return true;
}

// `visiting` holds the names whose assigned values are being followed: a
// value that leads back to one of them (p = p.parent) adds nothing the name's
// other values do not give.
bool path_object(AnalysisState& state, const python::Node& start, std::uint64_t start_depth, VisitingList& visiting) {
  // Walks one chain of expressions in a loop: `/` tries its left side recursively and then goes on
  // with its right, `.parent`, getattr(.., 'parent') and path-keeping methods go on with their
  // receiver, a pathlib class or cwd or home answers true, and a name tries each value assigned to
  // it. Each step costs one unit and each move a level of depth.
  const python::Node* expr = &start;
  std::uint64_t depth = start_depth;
  if (beyond_path_depth(state, depth)) return false;
  while (true) {
    if (!take_unit(state)) return false;
    switch (expr->kind) {
      case python::NodeKind::BinOp: {
        const auto& binary = static_cast<const python::BinOp&>(*expr);
        // Only `/` builds paths; e.g. base / "out" parses with base on the left, and a right side
        // is still tried because `str / Path` gives a path too.
        if (binary.op != python::Operator::Div) return false;
        if (path_object(state, *binary.left, depth + 1, visiting)) return true;
        // A left side that overflowed must not count as a plain "not a path", so the walk stops.
        if (state.overflow || beyond_path_depth(state, depth + 1)) return false;
        expr = binary.right;
        ++depth;
        continue;
      }
      case python::NodeKind::Call: {
        const auto& call = static_cast<const python::Call&>(*expr);
        if (const auto read = read_attribute(state, call)) {  // getattr(p, 'parent')
          if (read->attr != "parent" || beyond_path_depth(state, depth + 1)) return false;
          expr = read->object;
          ++depth;
          continue;
        }
        const python::Node& callee = effective_callee(state, *call.func);
        VisitingList callee_visiting;
        // One of the callee's possible names is enough: a pathlib class, or a member named cwd or
        // home.
        for (const std::string& resolved : resolve_expr_names(state, callee, 0, callee_visiting)) {
          const std::string_view candidate = without_call_suffix(resolved);
          const auto member = split_pathlib_member(candidate);
          if (is_pathlib_class(candidate) || member == "cwd" || member == "home") return true;
        }
        const auto method = read_attribute(state, callee);
        // Any other call is a path only as a path-keeping method of a path, e.g. p.resolve() goes
        // on with p.
        if (!method || !is_one_of(std::string_view(method->attr), PATH_KEEPING_METHODS)) return false;
        if (beyond_path_depth(state, depth + 1)) return false;
        expr = method->object;
        ++depth;
        continue;
      }
      case python::NodeKind::Attribute: {
        const auto& attribute = static_cast<const python::Attribute&>(*expr);
        if (attribute.attr->id != "parent" || beyond_path_depth(state, depth + 1)) return false;
        expr = attribute.value;
        ++depth;
        continue;
      }
      case python::NodeKind::Name: {
        const std::string_view name = static_cast<const python::Name&>(*expr).id;
        const auto assigned = state.assignments.find(name);
        // A name never assigned is not a path, and a name already being followed adds nothing new,
        // so both give false.
        if (assigned == state.assignments.end()) return false;
        if (std::find(visiting.begin(), visiting.end(), name) != visiting.end()) return false;
        visiting.push_back(name);
        bool found = false;
        // Values are tried in order one level deeper, stopping at the first path; e.g. with p =
        // Path("/w") and then p = p.parent, the first value gives true.
        for (const python::Node* value : assigned->second) {
          if (state.overflow) break;
          found = path_object(state, *value, depth + 1, visiting);
          if (found) break;
        }
        // The name is popped so other branches may follow it again; an overflow under it turns the
        // answer into false.
        visiting.pop_back();
        return found && !state.overflow;
      }
      default: return false;
    }
  }
}

}  // namespace

// Takes the positional argument at index when no starred argument precedes or fills it, otherwise
// the keyword of that name; e.g. open(*a, "w") does not give "w" as the mode at index 1.
const python::Node* select_argument(const python::Call& call, std::uint32_t index, std::string_view keyword) {
  // A starred argument at or before `index` leaves its position unknown.
  const auto& args = call.args();
  if (args.size() > index) {
    bool starred = false;
    for (std::uint32_t i = 0; i <= index; ++i) starred = starred || args[i]->kind == python::NodeKind::Starred;
    if (!starred) return args[index];
  }
  for (const python::Keyword* candidate : call.keywords()) {
    // A `**` entry has no arg and never matches a keyword here.
    if (candidate->arg != nullptr && candidate->arg->id == keyword) return candidate->value;
  }
  return nullptr;
}

// When no argument is found, unpacked tells whether a `*` at or before index, or any `**`, may
// still hold it; e.g. open(p, **kw) finds no mode and sets unpacked.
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

bool is_path_object(AnalysisState& state, const python::Node& expr, std::uint64_t depth) {
  VisitingList visiting;
  return path_object(state, expr, depth, visiting);
}

void check_open_mode(AnalysisState& state, std::uint64_t line, const python::Node* path, ModeArgument mode,
                     std::string_view label) {
  // A path given as a node is never unpacked.
  check_open_mode(state, line, ModeArgument{path, false}, mode, label);
}

void check_open_mode(AnalysisState& state, std::uint64_t line, ModeArgument path, ModeArgument mode,
                     std::string_view label) {
  // A mode that `*` or `**` may hold warns first, even when no path is known.
  if (mode.unpacked) {
    warn_unverifiable_mode(state, line, label);
    return;
  }
  // A call missing its mode, or its path with nothing unpacked, is not checked further.
  if ((path.expr == nullptr && !path.unpacked) || mode.expr == nullptr) return;
  // A mode that is not a literal string warns; a literal writes when it holds any of w, a, x or +,
  // so "rb" passes and "r+" checks the path.
  const auto value = string_literal_value(*mode.expr);
  if (!value) {
    warn_unverifiable_mode(state, line, label);
    return;
  }
  if (value->find_first_of("wax+") != std::string::npos) check_write_argument(state, path, line, label);
}

void check_write_target(AnalysisState& state, const python::Node& path, std::uint64_t line, std::string_view label) {
  // The path must fold to one text and then have its home directory expanded; either step failing
  // gives a warning.
  const auto folded = fold_path(state, path, 0);
  const auto expanded = folded ? expand_user_home(state, *folded) : std::nullopt;
  if (!expanded) {
    warn_unverifiable_path(state, line, label);
    return;
  }
  const std::string& target = *expanded;
  // A relative path depends on the working directory at run time, so it warns instead of being
  // judged against the roots.
  if (!target.starts_with('/')) {
    add_warning(state, line,
                fmt::format("relative path not statically verifiable ({}); build paths from QVT_WORK_DIR", label));
    return;
  }
  // Inside a write root or the null device passes; an exhausted allowance also answers false here,
  // so the call becomes a finding as well as an overflow.
  if (inside_write_roots(state, target)) return;
  // A bytes literal or an escape may hold bytes that are not UTF-8.
  record_finding(state, GuardCategory::WriteOutsideWorkDir, fmt::format("{} to {}", label, display_path(target)), line);
}

void check_write_call(AnalysisState& state, const python::Call& call, std::string_view resolved, std::uint64_t line) {
  const std::string callee = canonical_module_name(resolved);
  const auto write_call = classify_write_call(callee);
  if (!write_call) return;
  switch (*write_call) {
    case WriteCall::Open:
      check_open_mode(state, line, select_mode(call, 0, "file"), select_mode(call, 1, "mode"), OPEN_LABEL);
      break;
    case WriteCall::CodecsOpen:
      check_open_mode(state, line, select_mode(call, 0, "filename"), select_mode(call, 1, "mode"), OPEN_LABEL);
      break;
    case WriteCall::OsOpen: check_os_open(state, call, line); break;
    case WriteCall::ShutilMove:
      // shutil.move writes at its destination and removes its source, so both arguments are
      // checked as write targets.
      check_write_argument(state, select_mode(call, 0, "src"), line, SHUTIL_MOVE_LABEL);
      check_write_argument(state, select_mode(call, 1, "dst"), line, SHUTIL_MOVE_LABEL);
      break;
    // A copy writes only its destination; the canonical callee name serves as the label.
    case WriteCall::ShutilCopy: check_write_argument(state, select_mode(call, 1, "dst"), line, callee); break;
    case WriteCall::PathlibWrite:
      // The path is taken as argument 0 or the keyword self, and the pathlib member's name is the
      // label.
      check_write_argument(state, select_mode(call, 0, "self"), line, *split_pathlib_member(callee));
      break;
    case WriteCall::PathlibOpen:
      // Path.open takes self first, so its mode is argument 1.
      check_open_mode(state, line, select_mode(call, 0, "self"), select_mode(call, 1, "mode"), PATH_OPEN_LABEL);
      break;
  }
}
