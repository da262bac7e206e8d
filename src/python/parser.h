#pragma once
// Parser for Python 3 modules (the 3.14 grammar and everything older that is
// still valid). Syntax errors, lexical ones included, are collected in a list,
// never thrown; a module with errors still gets a tree of the statements that
// parsed soundly.
//
// Recursion is bounded: chains of prefix operators, `**`, `lambda` bodies and
// conditional expressions are parsed iteratively, and nesting through brackets,
// blocks, lambda defaults and replacement fields deeper than
// `MAX_NESTING_DEPTH` is a syntax error (CPython refuses far less deep
// nesting), so parsing needs at most a few MiB of stack whatever the input.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "python/arena.h"
#include "python/syntax_error.h"
#include "python/syntax_tree.h"
#include "python/unknown_character_name.h"

namespace python {

inline constexpr std::uint32_t MAX_NESTING_DEPTH = 1000;

class SyntaxTree {
 public:
  SyntaxTree(SyntaxTree&&) noexcept = default;
  SyntaxTree& operator=(SyntaxTree&&) noexcept = default;

  const Module& module() const { return *module_; }
  // Errors in source order; empty exactly when the module is valid Python.
  const std::vector<SyntaxError>& errors() const { return errors_; }
  bool ok() const { return errors_.empty(); }
  // Named escapes whose name is unknown, in source order; they are not errors.
  const std::vector<UnknownCharacterName>& unknown_character_names() const { return unknown_names_; }
  // The tree's own copy of the source; node offsets index into it.
  std::string_view source() const { return {source_.get(), size_}; }

 private:
  friend SyntaxTree parse_module(std::string_view source);
  SyntaxTree() = default;

  std::unique_ptr<char[]> source_;
  std::size_t size_ = 0;
  Arena arena_;
  Module* module_ = nullptr;
  std::vector<SyntaxError> errors_;
  std::vector<UnknownCharacterName> unknown_names_;
};

// Parses a whole module. The source is copied into the tree.
SyntaxTree parse_module(std::string_view source);

}  // namespace python
