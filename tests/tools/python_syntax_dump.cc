// Prints the syntax tree of each Python file named on the command line, for
// the differential test against CPython's `ast`:
//   file <path>
//   error <start> <end> <message>        (one per syntax error)
//   <depth> <kind>[:<context>] <start> <end>   (one per node, source order)
// With --time, prints only the total parse time of all files in seconds.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "python/parser.h"
#include "python/tree_dump.h"

namespace {

bool read_file(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool timing = false;
  std::vector<std::string> sources;
  std::vector<const char*> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--time") {
      timing = true;
      continue;
    }
    std::string text;
    if (!read_file(argv[i], text)) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    sources.push_back(std::move(text));
    paths.push_back(argv[i]);
  }
  if (timing) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t errors = 0;
    for (const std::string& source : sources) errors += python::parse_module(source).errors().size();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%.6f %zu\n", elapsed.count(), errors);
    return 0;
  }
  std::string out;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const python::SyntaxTree tree = python::parse_module(sources[i]);
    out += "file ";
    out += paths[i];
    out += '\n';
    for (const python::SyntaxError& error : tree.errors()) {
      out += "error " + std::to_string(error.start) + ' ' + std::to_string(error.end) + ' ';
      out += python::syntax_error_text(error.kind);
      out += '\n';
    }
    out += python::dump_tree(tree.module());
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
  }
  return 0;
}
