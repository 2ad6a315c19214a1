// The process-wide task monitor: one thread "TskMonitor" that watches the
// workers of every ThreadPool and reports tasks running longer than the
// host's time-out through the host's exception callback.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvpipe {

// What the callback receives for one overrunning worker (128 bytes). It lives
// on the monitor thread's stack: copy what you keep.
struct ThreadTimeoutInfo {
  int32_t pid;
  int32_t tid;
  int32_t reserved0;
  const char* task_name;  // valid during the call only
  int32_t consumeMs;      // how long the current task has been running
  uint8_t reserved[sizeof(void*) == 4 ? 108 : 100];
};
static_assert(sizeof(ThreadTimeoutInfo) == 128, "ThreadTimeoutInfo is a 128-byte record");

// Returns 0 on success; a non-zero result is logged as an error.
typedef int32_t (*ExceptCbFunc)(void* cbCtx, ThreadTimeoutInfo* info);

// The host's exception-callback record (128 bytes, copied whole).
struct ExceptCbInfo {
  ExceptCbFunc func;
  void* cbCtx;
  int32_t period_ms;   // pause between two passes; 10 or less means 10
  int32_t timeout_ms;  // longest allowed task run; 10 or less means 10
  uint8_t reserved[128 - 2 * sizeof(void*) - 2 * sizeof(int32_t)];
};
static_assert(sizeof(ExceptCbInfo) == 128, "ExceptCbInfo is a 128-byte record");

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(offsetof(ThreadTimeoutInfo, task_name) == 12, "32-bit layout");
static_assert(offsetof(ThreadTimeoutInfo, consumeMs) == 16, "32-bit layout");
static_assert(offsetof(ExceptCbInfo, period_ms) == 8, "32-bit layout");
static_assert(offsetof(ExceptCbInfo, timeout_ms) == 12, "32-bit layout");
#endif

// Installs the host's callback (replacing an earlier one) and starts the
// monitoring passes: at once when a monitor runs, else when the next pool
// starts its workers. -1 for a null record, else 0. Any thread. The record
// is dropped when the last pool worker of the process ends: a host that
// rebuilds its pools registers again.
int32_t RegisterExceptionCb(const ExceptCbInfo* info);

}  // namespace qvpipe
