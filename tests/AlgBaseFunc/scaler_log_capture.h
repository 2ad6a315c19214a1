// Records the scaler's log messages while alive (the shipped hook discards
// them).
#pragma once

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include "algutils/acc_unit/c/bilinear_scale/src/scaler_log_test_hook.h"
#include "qv_test/format_va.h"

namespace scaler_test {

struct ScalerLogRecord {
  void* context;
  int level;
  std::string text;
};

// One capture at a time: Active() holds a single pointer, so a second live instance would take
// over the messages, and the first destructor to run would end capture for both.
class ScalerLogCapture {
 public:
  ScalerLogCapture() {
    std::lock_guard<std::mutex> lock(Mutex());
    Active() = this;
    scaler_log_set_hook_for_test(&ScalerLogCapture::Hook);
  }
  ~ScalerLogCapture() {
    std::lock_guard<std::mutex> lock(Mutex());
    scaler_log_set_hook_for_test(nullptr);
    Active() = nullptr;
  }
  ScalerLogCapture(const ScalerLogCapture&) = delete;
  ScalerLogCapture& operator=(const ScalerLogCapture&) = delete;

  std::vector<ScalerLogRecord> Records() const {
    std::lock_guard<std::mutex> lock(Mutex());
    return records_;
  }
  // Every text at `level`, concatenated in order.
  std::string TextAt(int level) const {
    std::string text;
    // Records() takes the lock itself and returns a copy, so the loop runs unlocked. Holding
    // Mutex() around this call would lock a non-recursive mutex twice.
    for (const auto& r : Records())
      if (r.level == level) text += r.text;
    return text;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(Mutex());
    records_.clear();
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static ScalerLogCapture*& Active() {
    static ScalerLogCapture* active = nullptr;
    return active;
  }
  // Formats before locking, so the lock covers just the check and the append. Active() is tested
  // under the lock the destructor also takes, so a late message finds nullptr and is dropped.
  static void Hook(void* context, int level, const char* format, va_list args) {
    std::string text = qv_test::FormatVa(format, args);
    std::lock_guard<std::mutex> lock(Mutex());
    if (Active() != nullptr) Active()->records_.push_back({context, level, std::move(text)});
  }

  std::vector<ScalerLogRecord> records_;
};

}  // namespace scaler_test
