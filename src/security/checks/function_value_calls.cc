/*
 * Turns partial objects and map into explicit calls, so later checks judge the function those
 * calls reach. CallMaker reads each call with a work list. A callee that is a functools.partial
 * call, or a name assigned one, yields a call of the partial's function with merged arguments. map
 * with a function and iterables yields one call per literal position, or a single call with every
 * iterable starred. Made calls come from the arena, take the making call's span, are kept in made_
 * and are pushed back onto the work list, so nested forms unfold. Each made call costs one budget
 * unit.
 */
#include "security/checks/function_value_calls.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "security/resolution/attribute_reads.h"
#include "security/resolution/display_elements.h"
#include "security/resolution/function_scopes.h"
#include "security/resolution/name_resolution.h"

namespace {

constexpr std::string_view PARTIAL_MEMBERS[] = {"partial"};
constexpr std::string_view PARTIAL = "functools.partial";
constexpr std::string_view MAP_MEMBERS[] = {"map"};
constexpr std::string_view MAP = "map";

// True when any name the callee may resolve to equals name exactly.
bool denotes(AnalysisState& state, const python::Node& callee, std::span<const std::string_view> members,
             std::string_view name) {
  const CandidateList names = callee_names(state, callee, members);
  return std::find(names.begin(), names.end(), name) != names.end();
}

class CallMaker {
 public:
  CallMaker(AnalysisState& state, python::Arena& arena) : state_(state), arena_(arena) {}

  // An explicit work list: a call made may itself call a partial object.
  void read(const python::Call& call) {
    pending_.push_back(&call);
    while (!pending_.empty() && !state_.overflow) {
      const python::Call* next = pending_.back();
      pending_.pop_back();
      const python::Node& callee = effective_callee(state_, *next->func);
      // is_partial has already confirmed this node is a Call, which makes the cast valid.
      if (is_partial(callee)) make_partial_call(*next, static_cast<const python::Call&>(callee));
      if (const auto* name = python::node_cast<python::Name>(&callee)) {
        // The call is made once for each partial object the name may hold, so a name assigned two
        // partials yields two calls.
        for (const python::Call* partial : partials_assigned(binding_key(state_, *name))) {
          make_partial_call(*next, *partial);
        }
      }
      // Made calls are also checked as map calls. For map(partial(g, a), xs), the made call's
      // callee is the partial, so a later turn unfolds it into g(a, x).
      read_map(*next);
    }
  }

  // The calls made, each before the nodes it reads from.
  void append_calls(std::vector<python::FlatNode>& nodes) const {
    for (const python::Call* call : made_) nodes.push_back({call->kind, call});
  }

 private:
  // Whether the expression is a call that makes a partial object
  // (`functools.partial(f, ...)`).
  bool is_partial(const python::Node& value) {
    const auto* call = python::node_cast<python::Call>(&value);
    return call != nullptr && !call->args().empty() && call->args()[0]->kind != python::NodeKind::Starred &&
           denotes(state_, *call->func, PARTIAL_MEMBERS, PARTIAL);
  }

  // The partial objects the script assigns the name, found once per name: a
  // name called in many places is asked about once.
  const std::vector<const python::Call*>& partials_assigned(const BindingKey& name) {
    // try_emplace caches each name's result, including an empty one for a name with no
    // assignments, so later lookups skip the scan.
    const auto [entry, added] = partials_.try_emplace(name);
    if (!added) return entry->second;
    const auto assigned = state_.assignments.find(name);
    if (assigned == state_.assignments.end()) return entry->second;
    for (const python::Node* value : assigned->second) {
      if (is_partial(*value)) entry->second.push_back(static_cast<const python::Call*>(value));
    }
    return entry->second;
  }

  // f(a..., b..., k=..., l=...) for partial(f, a..., k=...)(b..., l=...).
  void make_partial_call(const python::Call& call, const python::Call& partial) {
    // The partial's own first argument is the function itself and is dropped. For example,
    // partial(f, 1, k=2)(3, l=4) becomes f(1, 3, k=2, l=4).
    std::vector<python::Node*> args(partial.args().begin() + 1, partial.args().end());
    args.insert(args.end(), call.args().begin(), call.args().end());
    std::vector<python::Keyword*> keywords(partial.keywords().begin(), partial.keywords().end());
    keywords.insert(keywords.end(), call.keywords().begin(), call.keywords().end());
    make_call(*partial.args()[0], args, keywords, call);
  }

  void read_map(const python::Call& call) {
    const auto& args = call.args();
    // A call needs a function and at least one iterable. If any argument is starred, the positions
    // cannot be matched, so nothing is made.
    if (args.size() < 2 || !denotes(state_, *call.func, MAP_MEMBERS, MAP)) return;
    if (std::any_of(args.begin(), args.end(),
                    [](const python::Node* arg) { return arg->kind == python::NodeKind::Starred; })) {
      return;
    }
    std::vector<const python::NodeList<python::Node>*> displays;
    for (std::uint32_t i = 1; i < args.size(); ++i) displays.push_back(display_elements(*args[i]));
    std::vector<python::Node*> given;
    // If any iterable is not a literal display, one call f(*xs, *ys) is made instead, because the
    // elements cannot be known.
    if (std::find(displays.begin(), displays.end(), nullptr) != displays.end()) {
      for (std::uint32_t i = 1; i < args.size(); ++i) {
        auto* unpacked = arena_.make<python::Starred>();
        unpacked->value = args[i];
        place(*unpacked, *args[i]);
        given.push_back(unpacked);
      }
      make_call(*args[0], given, {}, call);
      return;
    }
    // Calls stop at the shortest display. For example, map(f, [a, b], (c,)) makes only f(a, c).
    std::uint32_t shortest = displays.front()->size();
    for (const auto* display : displays) shortest = std::min(shortest, display->size());
    for (std::uint32_t position = 0; position < shortest && !state_.overflow; ++position) {
      given.clear();
      for (const auto* display : displays) given.push_back((*display)[position]);
      make_call(*args[0], given, {}, call);
    }
  }

  void make_call(const python::Node& function, const std::vector<python::Node*>& args,
                 const std::vector<python::Keyword*>& keywords, const python::Call& where) {
    // When the budget is spent, the call is not made and nothing is queued.
    if (!take_unit(state_)) return;
    auto* arguments = arena_.make<python::Arguments>();
    arguments->args = list_of(args);
    arguments->keywords = list_of(keywords);
    place(*arguments, where);
    auto* call = arena_.make<python::Call>();
    // func is a non-const pointer; the function node itself is not modified here.
    call->func = const_cast<python::Node*>(&function);
    call->arguments = arguments;
    place(*call, where);
    made_.push_back(call);
    pending_.push_back(call);
  }

  template <typename T>
  python::NodeList<T> list_of(const std::vector<T*>& items) {
    python::NodeList<T> list;
    // The arena owns the pointer array, so the list lives exactly as long as the arena does.
    T** stored = arena_.make_array<T*>(items.size());
    std::copy(items.begin(), items.end(), stored);
    list.items = stored;
    list.count = static_cast<std::uint32_t>(items.size());
    return list;
  }

  // A call made stands where the call that makes it does, for the line of a
  // finding.
  static void place(python::Node& made, const python::Node& where) {
    made.start = where.start;
    made.end = where.end;
  }

  AnalysisState& state_;
  python::Arena& arena_;
  std::vector<const python::Call*> pending_;
  std::vector<const python::Call*> made_;
  // The cache of partial objects for each binding key, filled by partials_assigned.
  BindingTable<std::vector<const python::Call*>> partials_;
};

}  // namespace

void add_function_value_calls(AnalysisState& state, std::vector<python::FlatNode>& nodes, python::Arena& arena) {
  CallMaker maker(state, arena);
  for (const python::FlatNode& entry : nodes) {
    // If the state overflows, the function returns without appending any of the calls made so far.
    if (state.overflow) return;
    if (const auto* call = python::node_cast<python::Call>(entry.node)) maker.read(*call);
  }
  // Made calls are added after every original node, in the order they were made, once the loop
  // over nodes has finished.
  maker.append_calls(nodes);
}
