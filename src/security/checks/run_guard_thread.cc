#include "security/checks/run_guard_thread.h"

#include "base/stack_thread.h"
#include "security/checks/analyse_script.h"

namespace {

constexpr const char* GUARD_THREAD_NAME = "script-guard";

// Where the thread leaves its outcome; read only after the thread has ended.
struct ResultSlot {
  std::optional<AnalysisReport> report;
};

// The thread's entry: runs the analysis and keeps its report. Anything that
// escapes the analysis leaves the slot empty, which the waiting side turns
// into "analysis failed".
void guard_thread_body(std::string_view script, const GuardContext& context, const GuardAnalysis& analysis,
                       ResultSlot& slot) {
  try {
    slot.report = analysis(script, context);
  } catch (...) {
    slot.report.reset();
  }
}

}  // namespace

std::optional<std::size_t> guard_stack_size(std::size_t script_bytes) {
  if (script_bytes > (MAX_GUARD_STACK - GUARD_BASE_STACK) / GUARD_STACK_PER_BYTE) return std::nullopt;
  return GUARD_BASE_STACK + GUARD_STACK_PER_BYTE * script_bytes;
}

AnalysisReport run_guard_thread_with(std::string_view script, const GuardContext& context,
                                     const GuardAnalysis& analysis, const ThreadStarter& start_thread) {
  const auto stack = guard_stack_size(script.size());
  if (!stack) return single_finding_report(SCRIPT_TOO_LARGE);
  ResultSlot slot;
  const std::function<void()> body = [&] { guard_thread_body(script, context, analysis, slot); };
  if (!start_thread(GUARD_THREAD_NAME, *stack, body)) return single_finding_report(ANALYSIS_COULD_NOT_START);
  if (!slot.report) return single_finding_report(ANALYSIS_FAILED);
  return std::move(*slot.report);
}

AnalysisReport run_guard_thread(std::string_view script, const GuardContext& context) {
  return run_guard_thread_with(script, context, analyse_script, run_on_stack_thread);
}
