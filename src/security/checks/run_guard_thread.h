#pragma once
// The guard's entry: the analysis of one script on a "script-guard" thread of
// its own, whose stack grows with the script (16 MiB plus 512 bytes per script
// byte, at most 1 GiB).
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/system_error.h"
#include "security/tables/analysis_report.h"
#include "security/tables/guard_context.h"

inline constexpr std::size_t GUARD_BASE_STACK = 16 * 1024 * 1024;
inline constexpr std::size_t GUARD_STACK_PER_BYTE = 512;
inline constexpr std::size_t MAX_GUARD_STACK = 1024 * 1024 * 1024;

inline constexpr std::string_view SCRIPT_TOO_LARGE = "script too large to analyse";
inline constexpr std::string_view ANALYSIS_COULD_NOT_START = "analysis could not start";

// The stack of the thread that analyses a script of this many bytes; none
// when it would exceed MAX_GUARD_STACK (the script is then too large).
std::optional<std::size_t> guard_stack_size(std::size_t script_bytes);

// Analyses the script on a fresh "script-guard" thread and waits for it.
// Never fails: a script too large, a thread that cannot start and an analysis
// that ends abnormally each become one AnalysisBypass finding.
AnalysisReport run_guard_thread(std::string_view script, const GuardContext& context);

// The seams behind run_guard_thread, so that tests can make the analysis fail
// or the thread not start.
using GuardAnalysis = std::function<AnalysisReport(std::string_view, const GuardContext&)>;
using ThreadStarter =
    std::function<std::expected<void, SystemError>(const std::string&, std::size_t, const std::function<void()>&)>;
AnalysisReport run_guard_thread_with(std::string_view script, const GuardContext& context,
                                     const GuardAnalysis& analysis, const ThreadStarter& start_thread);
