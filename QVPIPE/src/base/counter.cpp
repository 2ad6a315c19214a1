/*
 * Keeps named counters that are made on first request and owned by the factory, so repeated
 * lookups of one name share one value. The factory mutex covers the name table and each counter
 * has its own mutex, so counting through a pointer already obtained never takes the factory's
 * lock.
 */
#include "base/counter.h"

#include <sstream>

#include "log/qvpipe_log.h"
#include "util/table_util.h"

namespace qvpipe {
namespace {

class BasicCounter : public Counter {
 public:
  void Increment() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++value_;
  }
  void IncrementBy(int amount) override {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ += static_cast<int64_t>(amount);
  }
  int64_t Get() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  int64_t value_ = 0;
};

}  // namespace

Counter* BasicCounterFactory::GetCounter(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::unique_ptr<Counter>& slot = counters_[name];
  if (slot == nullptr) slot = std::make_unique<BasicCounter>();
  return slot.get();
}

// Locks the table first and then each counter inside Get; values still moving during the loop are
// read one by one, not as a single snapshot.
void BasicCounterFactory::PrintCounters(const std::string& path, int size_limit_kib) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!counters_.empty()) QVPIPE_LOG(INFO) << "QvPipe Counters:";
  std::ostringstream text;
  for (const auto& entry : counters_) {
    text << entry.first << ": " << entry.second->Get() << "\n";
  }
  StreamOutputFromStream(text, path, size_limit_kib, 0, LOG_LEVEL_INFO);
}

}  // namespace qvpipe
