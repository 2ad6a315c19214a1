// A result container for pool tests: records are small counters, every
// allocation, clear and free is counted, and clearing can be made to fail.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "containers/mem_base.h"

namespace ox_test {

struct CountedRecord {
  int32_t filled = 0;  // what a call wrote; cleared to 0
  int32_t serial = 0;  // allocation order, from 1
};

class CountingMem : public MemBASE {
 public:
  int32_t ReadParams(const rapidjson::Value&) override { return 0; }
  void* AllocMem() override {
    auto* record = new CountedRecord();
    record->serial = ++allocated;
    return record;
  }
  int32_t FreeMem(void* record) override {
    ++freed;
    delete static_cast<CountedRecord*>(record);
    return 0;
  }
  int32_t ClearMem(void* record) override {
    ++cleared;
    if (fail_clear) return -1;
    static_cast<CountedRecord*>(record)->filled = 0;
    return 0;
  }
  int32_t GetResultFromItem(const item_alg_t&, void* record) override {
    ++static_cast<CountedRecord*>(record)->filled;
    return 0;
  }

  std::atomic<int> allocated{0};
  std::atomic<int> freed{0};
  std::atomic<int> cleared{0};
  std::atomic<bool> fail_clear{false};
};

}  // namespace ox_test
