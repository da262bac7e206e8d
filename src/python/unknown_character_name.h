#pragma once
// A named escape \N{...} whose name the build's Unicode data does not hold.
// Python versions with newer Unicode data know more names, so an unknown
// name is not taken for a syntax error: the literal holds U+FFFD in place of
// the escape, and the name is reported beside the syntax tree.
#include <cstdint>

namespace python {

struct UnknownCharacterName {
  std::uint32_t start = 0;  // byte range of the name between the braces
  std::uint32_t end = 0;
};

}  // namespace python
