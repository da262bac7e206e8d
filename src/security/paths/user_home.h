#pragma once
// Another user's home directory, as Python's os.path.expanduser finds it for
// "~name": from the password database.
#include <optional>
#include <string>
#include <string_view>

// The home directory of the user called `name`; none when the database holds
// no such user, the name holds a NUL byte, or the lookup fails.
std::optional<std::string> user_home_directory(std::string_view name);
