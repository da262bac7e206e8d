#pragma once
// Identifiers written with characters outside ASCII: Python normalises them
// with NFKC and then requires identifier characters. The check here is
// deliberately generous: any code point that may belong to an identifier in
// some Python version (some Unicode version) is accepted, since refusing a
// script Python runs would let it pass the guard unanalysed.
#include <optional>
#include <string>
#include <string_view>

namespace python {

// The NFKC form of valid UTF-8 text; none when normalisation fails.
std::optional<std::string> nfkc_normalize(std::string_view text);

// Whether `normalized` (already NFKC) consists of identifier characters.
bool is_identifier_text(std::string_view normalized);

}  // namespace python
