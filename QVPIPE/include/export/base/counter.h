// Named 64-bit event counters handed out by a factory, one per name.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qvpipe {

class Counter {
 public:
  virtual ~Counter() = default;
  // Adds 1. Thread-safe.
  virtual void Increment() = 0;
  // Adds `amount` (a negative amount decreases the value). Thread-safe.
  virtual void IncrementBy(int amount) = 0;
  virtual int64_t Get() = 0;
};

class CounterFactory {
 public:
  virtual ~CounterFactory() = default;
  // The counter stored under `name`, made (value 0) on first request. The
  // pointer stays valid as long as the factory lives.
  virtual Counter* GetCounter(const std::string& name) = 0;
};

class BasicCounterFactory : public CounterFactory {
 public:
  Counter* GetCounter(const std::string& name) override;

  // An INFO heading "QvPipe Counters:" (when there is a counter), then one
  // "name: value" line per counter in byte order of names, written at INFO and,
  // for a non-empty path, to the file (size limit in KiB, 0: append).
  void PrintCounters(const std::string& path, int size_limit_kib);

 private:
  std::mutex mutex_;  // taken before any counter's own mutex
  std::map<std::string, std::unique_ptr<Counter>> counters_;
};

}  // namespace qvpipe
