# Writes one embedded text as a C++ header; bytes are written as hex escapes so
# the text is kept exactly, whatever it holds.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
file(SIZE ${INPUT} size)
file(WRITE ${OUTPUT}
  "#pragma once\n#include <string_view>\n"
  "inline constexpr char ${IDENT}_BYTES[] = \"${escaped}\";\n"
  "inline constexpr std::string_view ${IDENT}{${IDENT}_BYTES, ${size}};\n")
