#pragma once
// A pipe that ties children to this process rather than to the thread that
// started them: the process keeps both ends, and a child is handed only the
// reading end. Nothing is ever written, so the child sees end of file (and
// poll reports a hang-up) exactly when the last writing end closes, which is
// when this process is gone however it ended. Both ends close on exec, so no
// other child holds the writing end.
#include <expected>

#include "base/system_error.h"

// The reading end, made at the first call and kept for the life of the
// process. Safe to call from several threads.
std::expected<int, SystemError> server_lifeline();
