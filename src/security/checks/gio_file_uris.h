#pragma once
// A Gio.File made from an address that is not a local file reaches the
// network through GVfs when it is read or written (`https://`, `sftp://`,
// `smb://`).
#include <span>

#include "python/flatten.h"
#include "security/resolution/analysis_state.h"

// A call that makes a Gio.File from a URI (Gio.File.new_for_uri,
// Gio.file_new_for_uri, a Vfs's get_file_for_uri) or from a name that may be
// one (parse_name, new_for_commandline_arg and their Gio.file_ forms), given
// a text whose scheme is known before the script runs and is neither `file`
// nor `resource`, is a NetworkAccess finding "Gio.File for a {scheme}: URI".
// A URI whose scheme is not known warns that it is not statically
// verifiable; a name that may be one does not (it is mostly a path).
void check_gio_file_uris(AnalysisState& state, std::span<const python::FlatNode> nodes);
