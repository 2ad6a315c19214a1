// Captures the algorithm libraries' module log for exact-text assertions.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "qv_test/format_va.h"

namespace qv_test {

// While alive, every module-log line is recorded instead of printed; the
// default writer is restored on destruction. Thread-safe.
class ModuleLogCapture {
 public:
  ModuleLogCapture() {
    alg_basefunc_log_write_cb_s record{&ModuleLogCapture::Write, this};
    AlgBaseFunc_RegisterLogWriteCb(&record);
  }
  ~ModuleLogCapture() { AlgBaseFunc_RegisterLogWriteCb(nullptr); }
  ModuleLogCapture(const ModuleLogCapture&) = delete;
  ModuleLogCapture& operator=(const ModuleLogCapture&) = delete;

  // Each writer call as one entry (a whole line with its header).
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Everything written, in order.
  std::string Text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const auto& line : lines_) text += line;
    return text;
  }
  // True when some line contains `part`.
  bool Contains(const std::string& part) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& line : lines_)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  static int Write(void* context, int /*reserved*/, const char* format, va_list args) {
    std::string line = FormatVa(format, args);
    const int length = static_cast<int>(line.size());
    auto* self = static_cast<ModuleLogCapture*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back(std::move(line));
    return length;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Restores a module's level (and the base level) when the test ends, so
// tests sharing one process don't leak levels into each other.
class ModuleLogLevelGuard {
 public:
  explicit ModuleLogLevelGuard(std::string module)
      : module_(std::move(module)),
        level_(AlgBaseFunc_GetLogLevel(module_.c_str())),
        base_level_(AlgBaseFunc_GetBaseLogLevel()) {}
  ~ModuleLogLevelGuard() {
    AlgBaseFunc_SetLogLevel(module_.c_str(), level_);
    AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, base_level_);
  }
  ModuleLogLevelGuard(const ModuleLogLevelGuard&) = delete;
  ModuleLogLevelGuard& operator=(const ModuleLogLevelGuard&) = delete;

 private:
  std::string module_;
  int level_;
  int base_level_;
};

}  // namespace qv_test
