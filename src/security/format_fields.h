#pragma once
// The attributes that str.format and string.Formatter read by the text of a
// replacement field: "{0.__init__.__globals__}" reads __init__ and then
// __globals__ of the first argument.
#include <string_view>
#include <vector>

// The attribute names of one field name ("0.a[k].b" reads a and b).
std::vector<std::string_view> field_name_attributes(std::string_view field);

// The attribute names of every replacement field of a format string, those
// nested in a format spec included.
std::vector<std::string_view> format_string_attributes(std::string_view text);
