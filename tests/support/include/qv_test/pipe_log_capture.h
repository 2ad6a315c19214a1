// Capture of the dataflow log (QVPIPE) for tests that assert exact texts.
//
//   qv_test::ScopedPipeLogConfig quiet("PIPE", qv_test::BarePipePrefix(-1));
//   qv_test::PipeLogCapture log;          // records through the external writer
//   ... code that logs ...
//   EXPECT_EQ(log.Texts(), (std::vector<std::string>{" hello 3\n"}));
//
// With BarePipePrefix a record reads: one blank and each item after a blank,
// then "\n" (plus a leading blank when log_sync=0). Only one PipeLogCapture and
// one PipeConsoleCapture may be alive at a time (the log has one writer and
// one console sink).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/qvpipe_log.h"
#include "qv_test/format_va.h"

namespace qv_test {

struct PipeLogRecord {
  int external_level;  // the level the host's writer receives
  std::string text;
};

// All nine prefix switches off, with the given level mask.
inline qvpipe::LogPrefixConfig BarePipePrefix(int32_t level_mask) {
  qvpipe::LogPrefixConfig config;
  config.keyword = config.module = config.level = config.time = config.pid = config.tid =
      config.filename = config.func = config.line = false;
  config.level_mask = level_mask;
  return config;
}

// Registers itself as the log's external writer; unregisters on destruction.
class PipeLogCapture {
 public:
  PipeLogCapture() {
    qvpipe::LogWriteCallbackInfo info{&PipeLogCapture::Write, this};
    qvpipe::RegisterLogWriteCallback(&info);
  }
  ~PipeLogCapture() { qvpipe::UnregisterLogWriteCallback(); }
  PipeLogCapture(const PipeLogCapture&) = delete;
  PipeLogCapture& operator=(const PipeLogCapture&) = delete;

  std::vector<PipeLogRecord> Records() const {
    std::lock_guard<std::mutex> lock(*mutex_);
    return records_;
  }
  std::vector<std::string> Texts() const {
    std::lock_guard<std::mutex> lock(*mutex_);
    std::vector<std::string> texts;
    for (const PipeLogRecord& record : records_) texts.push_back(record.text);
    return texts;
  }
  // Every record joined, for substring checks.
  std::string AllText() const {
    std::lock_guard<std::mutex> lock(*mutex_);
    std::string all;
    for (const PipeLogRecord& record : records_) all += record.text;
    return all;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(*mutex_);
    records_.clear();
  }
  // Waits until at least `count` records arrived; false on time-out.
  bool WaitForCount(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(*mutex_);
    return arrived_.wait_for(lock, limit, [&] { return records_.size() >= count; });
  }

 private:
  static int Write(void* user_data, int level, const char* format, va_list args) {
    std::string text = FormatVa(format, args);
    auto* self = static_cast<PipeLogCapture*>(user_data);
    {
      std::lock_guard<std::mutex> lock(*self->mutex_);
      self->records_.push_back(PipeLogRecord{level, std::move(text)});
    }
    self->arrived_.notify_all();
    return 0;
  }

  // On the heap: std::mutex never tells ThreadSanitizer that it died, so a
  // capture on the stack would share its address, and lock orders, with
  // another test's stack mutex.
  std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
  std::condition_variable arrived_;
  std::vector<PipeLogRecord> records_;
};

// Captures the log's console output (configuration messages, and records while
// no external writer is registered); restores standard error on destruction.
class PipeConsoleCapture {
 public:
  PipeConsoleCapture() { qvpipe::SetLogConsoleSink(&PipeConsoleCapture::Write, this); }
  ~PipeConsoleCapture() { qvpipe::SetLogConsoleSink(nullptr, nullptr); }
  PipeConsoleCapture(const PipeConsoleCapture&) = delete;
  PipeConsoleCapture& operator=(const PipeConsoleCapture&) = delete;

  std::string Text() const {
    std::lock_guard<std::mutex> lock(*mutex_);
    return text_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(*mutex_);
    text_.clear();
  }

 private:
  static void Write(void* user_data, const char* text, size_t length) {
    auto* self = static_cast<PipeConsoleCapture*>(user_data);
    std::lock_guard<std::mutex> lock(*self->mutex_);
    self->text_.append(text, length);
  }

  // On the heap: std::mutex never tells ThreadSanitizer that it died, so a
  // capture on the stack would share its address, and lock orders, with
  // another test's stack mutex.
  std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
  std::string text_;
};

// Applies prefix settings to a module for the scope; on destruction every named
// module is removed and the default module gets its load-time settings back.
// The configuration messages go to a discarding console sink unless a
// PipeConsoleCapture is alive (pass keep_console = true then).
class ScopedPipeLogConfig {
 public:
  ScopedPipeLogConfig(const char* module, const qvpipe::LogPrefixConfig& config,
                      bool keep_console = false)
      : keep_console_(keep_console) {
    Quietly([&] { qvpipe::SetModuleLogPrefix(module, &config); });
  }
  ~ScopedPipeLogConfig() {
    Quietly([] {
      const qvpipe::LogPrefixConfig defaults;
      qvpipe::SetModuleLogPrefix("all", &defaults);
    });
  }
  ScopedPipeLogConfig(const ScopedPipeLogConfig&) = delete;
  ScopedPipeLogConfig& operator=(const ScopedPipeLogConfig&) = delete;

 private:
  template <typename F>
  void Quietly(F action) {
    if (!keep_console_) qvpipe::SetLogConsoleSink([](void*, const char*, size_t) {}, nullptr);
    action();
    if (!keep_console_) qvpipe::SetLogConsoleSink(nullptr, nullptr);
  }

  bool keep_console_;
};

}  // namespace qv_test
