// Runs the script guard on each file named on the command line, as the server
// runs it (on its own thread, work directory /w), and prints every finding
// that concerns the whole script (line 0: a limit of the analysis):
//   <path>: <message>
// Files the guard analyses within its limits print nothing. With --all first,
// every finding and warning is printed instead:
//   <path>: <line> <code> <message>
//   <path>: warning <text>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "security/checks/run_guard_thread.h"

int main(int argc, char** argv) {
  static const std::vector<std::string> no_extra_roots;
  const GuardContext context{"/w", no_extra_roots, "/home/u"};
  const bool all = argc > 1 && std::string_view(argv[1]) == "--all";
  for (int i = all ? 2 : 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    const AnalysisReport report = run_guard_thread(buffer.str(), context);
    for (const Finding& finding : report.findings) {
      if (all) {
        std::printf("%s: %llu %s %s\n", argv[i], static_cast<unsigned long long>(finding.line),
                    std::string(guard_category_code(finding.category)).c_str(), finding.message.c_str());
      } else if (finding.line == 0) {
        std::printf("%s: %s\n", argv[i], finding.message.c_str());
      }
    }
    if (all) {
      for (const std::string& warning : report.warnings) std::printf("%s: warning %s\n", argv[i], warning.c_str());
    }
  }
  return 0;
}
