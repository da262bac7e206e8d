#pragma once
// A line the server writes on its own to standard error:
// "quillmote-mcp: {text}". A failed write is ignored.
#include <string_view>

void report_line(std::string_view text);
