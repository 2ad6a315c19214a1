// The clock of the application's log throttles, moved by hand while a test
// holds it, so that a test counts lines per second of the throttles' own
// time and never waits for the wall clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "adapter/text_recognition/log_throttle.h"

namespace vds_test {

inline std::atomic<int64_t>& ThrottleClockMs() {
  static std::atomic<int64_t> ms{0};
  return ms;
}

inline std::chrono::steady_clock::time_point ThrottleClockNow() {
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ThrottleClockMs().load()));
}

class ScopedThrottleClock {
 public:
  ScopedThrottleClock() {
    ThrottleClockMs().store(1000000);
    text_adapter::SetThrottleClockForTest(&ThrottleClockNow);
  }
  ~ScopedThrottleClock() { text_adapter::SetThrottleClockForTest(nullptr); }
  ScopedThrottleClock(const ScopedThrottleClock&) = delete;
  ScopedThrottleClock& operator=(const ScopedThrottleClock&) = delete;
  void Advance(std::chrono::milliseconds by) { ThrottleClockMs().fetch_add(by.count()); }
};

}  // namespace vds_test
