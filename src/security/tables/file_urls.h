#pragma once
// `file:` URLs as their consumers (SQLite, GIO, LibreOffice, pathlib's
// from_uri) turn them into paths: the scheme in any case, `file:/p`,
// `file:///p` and `file://host/p` (the host dropped, as GLib does for local
// files), then every `%XX` decoded to its byte, `%2F` and `%00` included.
#include <string>
#include <string_view>
#include <vector>

// Whether the text begins with the scheme `file:`, in any case.
bool is_file_url(std::string_view text);

// The paths a `file:` URL may name: the path before a `?` or `#` where there
// is one (a consumer may read a query or a fragment there), and the whole
// path. A path is cut at a decoded NUL byte, where C consumers
// end it. Empty when the text is no `file:` URL.
std::vector<std::string> file_url_paths(std::string_view url);

// The `file://` URL of an absolute path (`file:` and the text of a relative
// one), with `%`, `?` and `#` encoded as
// uno.systemPathToFileUrl encodes them, so that the URL names the path again.
std::string file_url_of_path(std::string_view path);
