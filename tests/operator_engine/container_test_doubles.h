// A result container for pool tests: records are small counters, every
// allocation, clear and free is counted, and clearing can be made to fail.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "containers/mem_base.h"
#include "engine/operator_class_registry.h"
#include "ox_test_fixture.h"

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

// Containers made by class name and the records they allocated, freed by
// the container that made each at the end of the test.
class ContainerTest : public OxLogTest {
 protected:
  void TearDown() override {
    for (auto& made : records_) made.first->FreeMem(made.second);
  }
  // A record of class `name` configured with `json`; the set-up's lines are
  // dropped.
  void* MakeRecord(const char* name, const char* json, int32_t read_result = 0) {
    container_ = CreateOperatorInstance<MemBASE>(name, nullptr);
    EXPECT_NE(container_, nullptr) << name;
    if (container_ == nullptr) return nullptr;
    rapidjson::Document params;
    params.Parse(json);
    EXPECT_EQ(container_->ReadParams(params), read_result);
    records_.emplace_back(container_, container_->AllocMem());
    TakeLines();
    return records_.back().second;
  }

  std::shared_ptr<MemBASE> container_;
  std::vector<std::pair<std::shared_ptr<MemBASE>, void*>> records_;
};

}  // namespace ox_test
