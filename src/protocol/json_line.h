#pragma once
// JSON texts of the bridge protocol: compact, members in byte order of their
// keys (nlohmann::json keeps objects sorted), one object per line.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Deepest nesting of arrays and objects accepted in a received line. Copying
// and serialising a JSON value recurse once per level, so anything deeper is
// refused before a value is built. Bridges written in Python cannot produce
// much deeper values anyway.
inline constexpr std::size_t MAX_LINE_DEPTH = 1000;

enum class JsonLineError { NotJson, TooDeep, NotObject };

// The compact text of `value`, or nothing when it cannot be encoded (a string
// that is not valid UTF-8).
std::optional<std::string> encode_json_line(const nlohmann::json& value);

// Parses one received line into a JSON object.
std::expected<nlohmann::json, JsonLineError> parse_json_line(std::string_view line);

// The deepest nesting of arrays and objects in `text`, counting brackets
// outside strings. Exact for valid JSON; meaningless (but bounded) otherwise.
std::size_t json_nesting_depth(std::string_view text);
