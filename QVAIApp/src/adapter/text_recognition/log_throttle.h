// Spacing for a warning that a busy host can trigger thousands of times a
// second: the first occurrence is logged, then at most one line a second,
// each carrying the count of occurrences it stands for.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "vds_log.h"

namespace text_adapter {

class LogThrottle {
 public:
  // Counts one occurrence. True when a line is due now; `*since` then holds
  // the occurrences since the last line (0 for the very first line).
  // Thread-safe.
  bool Due(uint64_t* since) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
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

// Logs WARN `text` when `throttle` has a line due; lines after the first say
// how many occurrences they stand for.
inline void WarnThrottled(LogThrottle* throttle, const char* text) {
  uint64_t since = 0;
  if (!throttle->Due(&since)) return;
  if (since == 0) {
    VDS_LOG(WARN) << text;
  } else {
    VDS_LOG(WARN) << text << "calls since the last line:" << since;
  }
}

}  // namespace text_adapter
