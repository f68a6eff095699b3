// kelvo-log's poll loop: the port taken and kept, every relay of the line polled round after
// round, each cycle written to the history, the metrics and the status page, until a stop signal.
#pragma once

#include "log_options.h"

namespace kelvo::log {

// Runs until a stop signal; ends the process itself once every row is on disk and the port is
// closed. Returns only when it cannot start (kExitFailure, said on standard error).
int RunPollLoop(const LogOptions& options);

} // namespace kelvo::log
