#pragma once
// The bridge script runs with the user's rights, so it must be a file that
// nobody but the user or root could have changed.
#include <sys/types.h>

#include <expected>
#include <string>

#include "config/hub_error.h"

// An absolute path to a regular file (no final symbolic link) owned by `uid`
// or by root, not writable by group or others.
std::expected<void, HubError> check_bridge_file(const std::string& path, uid_t uid);
