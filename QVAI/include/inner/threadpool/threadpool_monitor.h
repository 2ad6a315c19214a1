// The process-wide registry of live framework workers and the monitor
// thread "TskMonitor" that lives while it is not empty.
//
// The registry lock guards the registry and the monitor's start and stop, so
// a pool starting while another pool's last worker leaves either keeps the
// monitor or starts a new one.
#pragma once

#include <cstdint>

#include "util/status.h"

namespace qvai {
namespace threadpool_monitor {

// Enters a worker that is about to start.
void RegisterWorker(const void* worker);
// Removes a worker whose thread has ended or never started; the last one
// stops the monitor (a failed stop is a broken invariant: fatal).
void UnregisterWorker(const void* worker);
// Starts the monitor when none runs. Internal (-13) "Create monitor thread
// failed!" when the system refuses its semaphore or thread.
qvpipe::Status MonitorThreadInit();
// True while a monitor thread runs.
bool MonitorRunning();

// min + (max - min) / 2 of the SCHED_RR priority range: the monitor's
// priority and the pools' default one.
int32_t MiddleRoundRobinPriority();

}  // namespace threadpool_monitor
}  // namespace qvai
