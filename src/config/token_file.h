#pragma once
// The shared secret between the server and the bridges: 64 hexadecimal
// characters in a private file, created once, rotated atomically.
#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

#include "config/hub_error.h"
#include "config/random_hex.h"

inline constexpr std::uint64_t TOKEN_FILE_LIMIT = 4096;
inline constexpr std::string_view TOKEN_FILE_NAME = "token";
// The operation that failures to write the token name: "cannot write the token file {path}: {error}".
inline constexpr std::string_view TOKEN_WRITE_OPERATION = "write the token file";

// Core dumps off (soft and hard limit 0) and file-creation mask 077: a token
// must never reach a core file or a file others can read.
std::expected<void, HubError> protect_secrets();

std::expected<void, HubError> write_token(const std::string& path, bool rotate);
std::expected<std::string, HubError> read_token(const std::string& path, uid_t uid);
HubError token_write_error(const std::string& path, SystemError error);
