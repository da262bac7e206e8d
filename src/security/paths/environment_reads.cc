/*
 * Recognises reads of QVT_WORK_DIR from the environment and gives the server's work directory for
 * them only while the script cannot have changed its environment. The binding pass calls
 * note_environment_uses on each node. That call records nodes in a reading position (loaded
 * subscripts, reading methods, `in` tests, plain aliases), attributes named by an environment word
 * and every loaded name, and whether any string mentions such a word. work_dir_from_environment
 * later matches a subscript, get or getenv read and asks environment_changed, which resolves each
 * recorded use once and caches the verdict.
 */
#include "security/paths/environment_reads.h"

#include <algorithm>
#include <string_view>

#include "security/resolution/name_resolution.h"
#include "security/tables/name_classification.h"
#include "security/tables/string_literal.h"

namespace {

constexpr std::string_view WORK_DIR_VARIABLE = "QVT_WORK_DIR";
constexpr std::string_view ENVIRON = "os.environ";
constexpr std::string_view CHANGING_FUNCTIONS[] = {"os.putenv", "os.unsetenv"};
constexpr std::string_view ENVIRONMENT_WORDS[] = {"environ", "putenv", "unsetenv"};
// Methods of os.environ that only read it.
constexpr std::string_view READING_METHODS[] = {"get",    "copy",         "keys",       "items",
                                                "values", "__contains__", "__getitem__"};

template <std::size_t N>
bool is_one_of(std::string_view text, const std::string_view (&set)[N]) {
  return std::find(std::begin(set), std::end(set), text) != std::end(set);
}

// A substring test, so any text containing a word counts, e.g. 'my_environ_x'.
bool names_environment(std::string_view text) {
  return std::any_of(std::begin(ENVIRONMENT_WORDS), std::end(ENVIRONMENT_WORDS),
                     [text](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

void note_read_positions(EnvironmentUses& environment, const python::Node& node) {
  using python::NodeKind;
  switch (node.kind) {
    case NodeKind::Subscript: {
      const auto& subscript = static_cast<const python::Subscript&>(node);
      // Only a load reads; a store or delete on os.environ leaves its base unnoted, so that use
      // counts as a change.
      if (subscript.ctx == python::ExprContext::Load) environment.read_positions.insert(subscript.value);
      break;
    }
    case NodeKind::Call: {
      const auto* method = python::node_cast<python::Attribute>(static_cast<const python::Call&>(node).func);
      if (method != nullptr && is_one_of(method->attr->id, READING_METHODS)) {
        environment.read_positions.insert(method->value);
      }
      break;
    }
    case NodeKind::Compare: {
      const auto& compare = static_cast<const python::Compare&>(node);
      // ops[i] pairs with comparators[i], so in `k in os.environ` the environ node is noted as
      // read.
      for (std::size_t i = 0; i < compare.comparators.size(); ++i) {
        const python::CmpOperator op = compare.ops[i];
        if (op == python::CmpOperator::In || op == python::CmpOperator::NotIn) {
          environment.read_positions.insert(compare.comparators[i]);
        }
      }
      break;
    }
    case NodeKind::Assign: {
      // An alias: its own uses are judged in turn.
      const auto& assign = static_cast<const python::Assign&>(node);
      const bool names_only = std::all_of(assign.targets.begin(), assign.targets.end(),
                                          [](const python::Node* t) { return t->kind == python::NodeKind::Name; });
      // Only when every target is a plain name; a tuple or attribute target leaves the value
      // unnoted.
      if (names_only) environment.read_positions.insert(assign.value);
      break;
    }
    default: break;
  }
}

// A use may change the environment when any name it may denote is putenv or unsetenv, or is
// os.environ in a position not noted as reading.
bool may_change(AnalysisState& state, const python::Node& use) {
  VisitingList visiting;
  for (const std::string& candidate : resolve_expr_names(state, use, 0, visiting)) {
    const std::string name = canonical_module_name(candidate);
    if (is_one_of(name, CHANGING_FUNCTIONS)) return true;
    if (name == ENVIRON && !state.environment.read_positions.contains(&use)) return true;
  }
  return false;
}

bool environment_changed(AnalysisState& state) {
  EnvironmentUses& environment = state.environment;
  // The verdict is computed on the first query only; later queries return the cached value.
  if (!environment.changed) {
    bool changed = environment.named_in_text;
    for (const python::Node* use : environment.uses) {
      if (changed || state.overflow) break;
      changed = may_change(state, *use);
    }
    // Running out of budget counts as a change, so an unfinished check never yields the work
    // directory.
    environment.changed = changed || state.overflow;
  }
  return *environment.changed;
}

// Whether every name the expression may denote is `name`.
bool denotes_only(AnalysisState& state, const python::Node& expr, std::string_view name) {
  VisitingList visiting;
  const CandidateList candidates = resolve_expr_names(state, expr, 0, visiting);
  // No candidates means false, so an expression that cannot be resolved is never taken for
  // os.environ.
  return !candidates.empty() && std::all_of(candidates.begin(), candidates.end(),
                                            [name](const std::string& c) { return canonical_module_name(c) == name; });
}

bool is_work_dir_variable(const python::Node& key) { return string_literal_value(key) == WORK_DIR_VARIABLE; }

// `get(name)` or `get(name, default)` of os.environ, or os.getenv's.
std::optional<const python::Node*> variable_lookup(AnalysisState& state, const python::Call& call) {
  const auto& args = call.args();
  if (args.empty() || args.size() > 2 || !call.keywords().empty() || !is_work_dir_variable(*args[0])) {
    return std::nullopt;
  }
  // 1 % size is 1 with two arguments and 0 with one, so this checks args[1] or the only argument.
  // For example, size 1 gives 1 % 1 = 0.
  if (args[1 % args.size()]->kind == python::NodeKind::Starred) return std::nullopt;
  const python::Node* default_value = args.size() == 2 ? args[1] : nullptr;
  const auto* method = python::node_cast<python::Attribute>(call.func);
  // environ.get only when every name the receiver may denote is os.environ.
  if (method != nullptr && method->attr->id == "get" && denotes_only(state, *method->value, ENVIRON)) {
    return default_value;
  }
  if (denotes_only(state, *call.func, "os.getenv")) return default_value;
  return std::nullopt;
}

}  // namespace

void note_environment_uses(AnalysisState& state, const python::Node& node) {
  EnvironmentUses& environment = state.environment;
  note_read_positions(environment, node);
  if (const auto* attribute = python::node_cast<python::Attribute>(&node)) {
    if (is_one_of(attribute->attr->id, ENVIRONMENT_WORDS)) environment.uses.push_back(&node);
  } else if (const auto* name = python::node_cast<python::Name>(&node)) {
    if (name->ctx == python::ExprContext::Load) environment.uses.push_back(&node);
  } else if (const auto* constant = python::node_cast<python::Constant>(&node)) {
    environment.named_in_text =
        environment.named_in_text || (constant->is_string() && names_environment(constant->string_value()));
  } else if (const auto* literal = python::node_cast<python::StringLiteral>(&node)) {
    environment.named_in_text = environment.named_in_text || names_environment(literal->value);
  }
}

std::optional<EnvironmentRead> work_dir_from_environment(AnalysisState& state, const python::Node& expr) {
  std::optional<const python::Node*> default_value;
  if (const auto* subscript = python::node_cast<python::Subscript>(&expr)) {
    if (is_work_dir_variable(*subscript->slice) && denotes_only(state, *subscript->value, ENVIRON)) {
      // A subscript has no default: nullptr marks a match without one, while nullopt means no
      // match.
      default_value = nullptr;
    }
  } else if (const auto* call = python::node_cast<python::Call>(&expr)) {
    default_value = variable_lookup(state, *call);
  }
  // The possibly costly change check runs only after a read has matched.
  if (!default_value || environment_changed(state)) return std::nullopt;
  return EnvironmentRead{state.work_dir, *default_value};
}
