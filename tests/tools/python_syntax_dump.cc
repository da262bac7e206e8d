// Prints the syntax tree of each Python file named on the command line, for
// the differential test against CPython's `ast`:
//   file <path>
//   error <start> <end> <message>        (one per syntax error)
//   <depth> <kind>[:<context>] <start> <end>   (one per node, source order)
// With --strings, the node lines of a file are followed by one line per string
// literal part (f-string text included), in source order:
//   string <start> <hex of the decoded value>
// With --time, prints only the total parse time of all files in seconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "python/flatten.h"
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

void append_strings(const python::Node& root, std::string& out) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::vector<const python::StringLiteral*> literals;
  for (const python::FlatNode& entry : python::flatten_nodes(root)) {
    if (const auto* literal = python::node_cast<python::StringLiteral>(entry.node)) literals.push_back(literal);
  }
  std::sort(literals.begin(), literals.end(), [](auto* a, auto* b) { return a->start < b->start; });
  for (const python::StringLiteral* literal : literals) {
    out += "string " + std::to_string(literal->start) + ' ';
    for (unsigned char c : literal->value) {
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
    out += '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool timing = false;
  bool strings = false;
  std::vector<std::string> sources;
  std::vector<const char*> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--time") {
      timing = true;
      continue;
    }
    if (std::string(argv[i]) == "--strings") {
      strings = true;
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
    if (strings) append_strings(tree.module(), out);
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
  }
  return 0;
}
