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

// The names the replacement fields of a format string look up in the mapping
// `format_map` is given: each field name's first part that is no number
// ("{name.x}" looks up name).
std::vector<std::string_view> format_string_names(std::string_view text);

// The names a `string.Template` text substitutes: `$name` and `${name}`
// (`$$` is a dollar sign).
std::vector<std::string_view> template_names(std::string_view text);
