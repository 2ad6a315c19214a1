// The task monitor's side for thread pools (and tests).
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/thread_pool.h"

namespace qvpipe {
namespace internal {

// Creates the monitor thread and its semaphore once; posts a registration
// made while no monitor existed. 0, or the thread service's failure (logged,
// nothing left behind: a later call tries again). Any thread.
int MonitorThreadInit();
// Adds a started worker to the monitored set. Worker threads.
void MonitorRegisterWorker(ThreadPool::Worker* worker);
// Removes a joined worker; the last one stops the monitor and drops the
// registration. Threads that destroy pools.
void MonitorUnregisterWorker(ThreadPool::Worker* worker);
// One monitoring pass at the pool clock's reading. Always 0.
int MonitoringFunc();

// Introspection for tests.
bool MonitorInited();
uint64_t MonitorPassCount();
size_t MonitoredWorkerCount();

}  // namespace internal
}  // namespace qvpipe
