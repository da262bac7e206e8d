// Runs the script guard on each file named on the command line, as the server
// runs it (on its own thread, work directory /w), and prints every finding
// that concerns the whole script (line 0: a limit of the analysis):
//   <path>: <message>
// Files the guard analyses within its limits print nothing.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "security/run_guard_thread.h"

int main(int argc, char** argv) {
  static const std::vector<std::string> no_extra_roots;
  const GuardContext context{"/w", no_extra_roots, "/home/u"};
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    const AnalysisReport report = run_guard_thread(buffer.str(), context);
    for (const Finding& finding : report.findings) {
      if (finding.line == 0) std::printf("%s: %s\n", argv[i], finding.message.c_str());
    }
  }
  return 0;
}
