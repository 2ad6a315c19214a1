// Spacing for a line that a busy host can trigger thousands of times a
// second (a warning, or the refusal of a call): the first occurrence is
// logged, then at most one line a second, each carrying the count of
// occurrences it stands for.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "vds_log.h"

namespace text_adapter {

// The clock every throttle reads: the steady clock unless a test set its own.
using ThrottleClock = std::chrono::steady_clock::time_point (*)();
inline std::atomic<ThrottleClock>& ThrottleClockOverride() {
  static std::atomic<ThrottleClock> clock{nullptr};
  return clock;
}
// Null gives the steady clock back. Tests only.
inline void SetThrottleClockForTest(ThrottleClock clock) { ThrottleClockOverride().store(clock); }

class LogThrottle {
 public:
  // Counts one occurrence. True when a line is due now; `*since` then holds
  // the occurrences since the last line (0 for the very first line).
  // Thread-safe.
  bool Due(uint64_t* since) {
    const ThrottleClock clock = ThrottleClockOverride().load();
    const auto now = clock != nullptr ? clock() : std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    if (logged_ && now - last_ < std::chrono::seconds(1)) return false;
    *since = logged_ ? count_ : 0;
    count_ = 0;
    logged_ = true;
    last_ = now;
    return true;
  }

 private:
  std::mutex mutex_;
  bool logged_ = false;
  std::chrono::steady_clock::time_point last_;
  uint64_t count_ = 0;
};

enum class ThrottledLevel { kError, kWarn };

// The line of a throttle that was due with `since` occurrences: lines after
// the first say how many occurrences they stand for.
inline void LogDueLine(ThrottledLevel level, const std::string& text, uint64_t since) {
  if (level == ThrottledLevel::kError) {
    if (since == 0) {
      VDS_LOG(ERROR) << text;
    } else {
      VDS_LOG(ERROR) << text << "calls since the last line:" << since;
    }
    return;
  }
  if (since == 0) {
    VDS_LOG(WARN) << text;
  } else {
    VDS_LOG(WARN) << text << "calls since the last line:" << since;
  }
}

// Logs `text` at `level` when `throttle` has a line due.
inline void LogThrottled(LogThrottle* throttle, ThrottledLevel level, const std::string& text) {
  uint64_t since = 0;
  if (throttle->Due(&since)) LogDueLine(level, text, since);
}

inline void WarnThrottled(LogThrottle* throttle, const char* text) {
  LogThrottled(throttle, ThrottledLevel::kWarn, text);
}

}  // namespace text_adapter
