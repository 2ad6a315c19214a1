// The dataflow log's process-wide switches, fixed at load, and what its
// module table holds.
#pragma once

#include <cstddef>

namespace qvpipe {

// Value of log_silent read at load (0 when absent or unreadable).
int LogSilentSwitch();
// Value of log_sync read at load (1 when absent or unreadable).
int LogSyncSwitch();
// Module names the log has ever been given settings for ("all" deactivates
// them; it frees nothing and makes nothing new).
size_t LogModuleRecordCount();

}  // namespace qvpipe
