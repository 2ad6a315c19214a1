// Deadlines of the timed waits: fixed once at call start on the monotonic
// clock, so neither clock steps nor lost races to other takers stretch them.
#pragma once

#include <pthread.h>
#include <time.h>

namespace qvivs_sdk {

inline timespec MonotonicDeadline(int timeoutMs) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += timeoutMs / 1000;
  ts.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

// A condition variable whose timed waits use the monotonic clock.
inline int InitMonotonicCond(pthread_cond_t* cond) {
  pthread_condattr_t attr;
  int ret = pthread_condattr_init(&attr);
  if (ret != 0) return ret;
  ret = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  if (ret == 0) ret = pthread_cond_init(cond, &attr);
  pthread_condattr_destroy(&attr);
  return ret;
}

// Cancellation clean-up that releases a mutex held across a wait.
inline void UnlockOnCancel(void* mutex) {
  pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex));
}

}  // namespace qvivs_sdk
