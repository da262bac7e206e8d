#pragma once
// CPython's own ast.parse on a script, the yardstick the guard benches
// measure the guard against.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

// CPython's ast.parse on the same text: the best of several runs in one
// python3 process, in ms; -1 when it could not be measured.
inline double cpython_parse_ms(const std::string& script) {
  char path[] = "/tmp/quillmote-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  const bool written = write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
  close(fd);
  double best = -1;
  if (written) {
    const std::string command =
        std::string(
            "python3 -c \"import ast, sys, time\nsrc = open(sys.argv[1], 'rb').read()\nbest = 1e9\n"
            "for _ in range(7):\n    t = time.perf_counter(); ast.parse(src); "
            "best = min(best, time.perf_counter() - t)\nprint(best * 1000)\" ") +
        path;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      if (std::fscanf(pipe, "%lf", &best) != 1) best = -1;
      pclose(pipe);
    }
  }
  unlink(path);
  return best;
}
