// Arbitrary bytes as a script through the whole guard, on its own thread as
// the server runs it: every input must end in a report, never a crash or a
// hang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "security/checks/run_guard_thread.h"
#include "security/tables/guard_refusal_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  static const std::vector<std::string> extra_roots = {"/tmp/quillmote-fuzz-root"};
  const GuardContext context{"/tmp/quillmote-fuzz-work", extra_roots, "/home/fuzz"};
  const AnalysisReport report = run_guard_thread(script, context);
  if (!report.findings.empty()) (void)guard_refusal_message(report.findings);
  (void)finding_categories(report.findings);
  return 0;
}
