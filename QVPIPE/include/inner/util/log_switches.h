// The dataflow log's process-wide switches, fixed at load.
#pragma once

namespace qvpipe {

// Value of log_silent read at load (0 when absent or unreadable).
int LogSilentSwitch();
// Value of log_sync read at load (1 when absent or unreadable).
int LogSyncSwitch();

}  // namespace qvpipe
