// The class steps on their per-frame loads, each timed beside a memcpy of
// the bytes it reads and writes (x_memcpy): BizTYPEMAP on a 1920 x 1080
// class mask with a full sub table (no warnings), beside the per-byte rule
// and a bare 256-entry lookup; and BizTYPEFILTER on 256 work records (class
// filter and score cap, a fresh copy of the records each run).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "business_steps/biz_class_number_map.h"
#include "business_steps/biz_type_filter.h"
#include "qv_bench/memcpy_ratio.h"
#include "records/qvpipe_payload_records.h"

namespace {

constexpr int32_t kMaskWidth = 1920;
constexpr int32_t kMaskHeight = 1080;
constexpr size_t kMaskBytes = static_cast<size_t>(kMaskWidth) * kMaskHeight;

// Value v -> 255 - v, for every byte value.
std::vector<int32_t> FullSubTable() {
  std::vector<int32_t> table(256);
  for (int32_t v = 0; v < 256; ++v) table[static_cast<size_t>(v)] = 255 - v;
  return table;
}

std::vector<uint8_t> RandomClasses(size_t bytes) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(bytes);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng() % 32);
  return data;
}

void BM_TypeMapMask1080p(benchmark::State& state) {
  BizTYPEMAP step;
  step.coarse.fixed = 0;
  step.sub.table = FullSubTable();
  std::vector<uint8_t> data = RandomClasses(kMaskBytes);
  qvpipe_seg_mask_t mask{};
  mask.width = kMaskWidth;
  mask.height = kMaskHeight;
  mask.stride = kMaskWidth;
  mask.bits = 8;
  mask.data = data.data();
  qvpipe_output_os_t record{};
  record.size = 128;
  record.struct_type = QVPIPE_STRUCT_TYPE_SEG;
  record.mask = &mask;
  std::vector<void*> outputs = {&record};
  qv_bench::RunAgainstMemcpy(state, kMaskBytes, kMaskBytes, kMaskBytes, [&] {
    step.PostProcessWithQvpipe(outputs);
    benchmark::DoNotOptimize(data.data());
  });
}
BENCHMARK(BM_TypeMapMask1080p)->Unit(benchmark::kMicrosecond);

// The rule asked once per byte, as the mapping is defined.
void BM_TypeMapMask1080pPerByteRule(benchmark::State& state) {
  BizClassMap sub;
  sub.table = FullSubTable();
  std::vector<uint8_t> data = RandomClasses(kMaskBytes);
  qv_bench::RunAgainstMemcpy(state, kMaskBytes, kMaskBytes, kMaskBytes, [&] {
    for (uint8_t& b : data) {
      int32_t v = b;
      if (sub.Apply(&v)) b = static_cast<uint8_t>(v);
    }
    benchmark::DoNotOptimize(data.data());
  });
}
BENCHMARK(BM_TypeMapMask1080pPerByteRule)->Unit(benchmark::kMicrosecond);

void BM_LookupTable1080p(benchmark::State& state) {
  uint8_t table[256];
  for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(255 - v);
  std::vector<uint8_t> data = RandomClasses(kMaskBytes);
  qv_bench::RunAgainstMemcpy(state, kMaskBytes, kMaskBytes, kMaskBytes, [&] {
    for (uint8_t& b : data) b = table[b];
    benchmark::DoNotOptimize(data.data());
  });
}
BENCHMARK(BM_LookupTable1080p)->Unit(benchmark::kMicrosecond);

std::vector<item_in_t> FilterRecords(size_t count) {
  std::mt19937 rng(3);
  std::vector<item_in_t> items(count);
  for (item_in_t& item : items) {
    item.object.coarse_type = static_cast<int32_t>(rng() % 4);
    item.object.sub_type = static_cast<int32_t>(rng() % 8);
    item.object.confidence = static_cast<float>(rng() % 1000) / 1000.0f;
  }
  return items;
}

// `filter` false: the copy of the records alone.
void TypeFilterRun(benchmark::State& state, bool filter) {
  BizTYPEFILTER step;
  rapidjson::Document params;
  params.Parse(R"({"coarse_type": [1, 2, 3], "sub_type": [[0, 1, 2, 3], [4, 5, 6, 7], [0, 7]],
                   "max_obj_nums": 64})");
  step.ReadParams(params);
  const std::vector<item_in_t> source = FilterRecords(256);
  const size_t bytes = source.size() * sizeof(item_in_t);
  std::vector<item_in_t> items;
  qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
    items = source;
    if (filter) step.PreProcess(items);
    benchmark::DoNotOptimize(items.data());
  });
}
void BM_TypeFilter256(benchmark::State& state) { TypeFilterRun(state, true); }
void BM_TypeFilterCopyOnly256(benchmark::State& state) { TypeFilterRun(state, false); }
BENCHMARK(BM_TypeFilter256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TypeFilterCopyOnly256)->Unit(benchmark::kMicrosecond);

}  // namespace
