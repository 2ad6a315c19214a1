// One call's collection of work records and all its batches, with two
// steps that do nothing, against a plain copy of as many records: the
// collection moves each record once and each batch copies it once.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "business_steps/biz_base.h"
#include "dataloaders/dataloader_base.h"
#include "engine_test_doubles.h"

namespace {

// Records as a common loader makes them: a polygon and a note each.
item_in_t SampleRecord(int32_t id) {
  item_in_t record;
  record.rect_id = id;
  record.polygon = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  record.note = "a per-frame text that exceeds the short-string buffer";
  return record;
}

class BenchLoader : public DataloaderBASE {
 public:
  explicit BenchLoader(int count) {
    for (int i = 0; i < count; ++i) records_.push_back(SampleRecord(i));
  }
  std::vector<item_in_t> Load(const qvpipe::OperatorDataMap&) override { return records_; }

 private:
  std::vector<item_in_t> records_;
};

class NoOpStep : public BizBASE {};

constexpr int32_t kBatchSize = 8;

void BM_CollectItemsAndBatches(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  BenchLoader loader(count);
  auto model = std::make_shared<engine_test::TestModel>();
  model->SetBatchSize(kBatchSize);
  loader.SetModel(model);
  loader.SetBizList({std::make_shared<NoOpStep>(), std::make_shared<NoOpStep>()});
  const std::vector<qvpipe::OperatorDataMap> inputs(1);
  for (auto _ : state) {
    loader.CollectItems(inputs);
    for (int32_t b = 0; b < loader.GetBatchCount(); ++b) {
      std::vector<item_in_t> batch = loader.GetBatch(static_cast<uint32_t>(b));
      benchmark::DoNotOptimize(batch.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CollectItemsAndBatches)->Arg(1)->Arg(32)->Arg(256);

void BM_CopyRecords(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<item_in_t> records;
  for (int i = 0; i < count; ++i) records.push_back(SampleRecord(i));
  for (auto _ : state) {
    std::vector<item_in_t> copy = records;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CopyRecords)->Arg(1)->Arg(32)->Arg(256);

}  // namespace
