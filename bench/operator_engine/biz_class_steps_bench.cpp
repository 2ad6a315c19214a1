// The class steps on their per-frame loads against a memcpy of the same
// bytes: BizTYPEMAP on a 1920 x 1080 class mask with a full sub table (no
// warnings), beside the per-byte rule and a bare 256-entry lookup; and
// BizTYPEFILTER on 256 work records (class filter and score cap).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "business_steps/biz_class_number_map.h"
#include "business_steps/biz_type_filter.h"
#include "records/qvpipe_payload_records.h"

namespace {

constexpr int32_t kMaskWidth = 1920;
constexpr int32_t kMaskHeight = 1080;
constexpr size_t kMaskBytes = static_cast<size_t>(kMaskWidth) * kMaskHeight;

// A full table: value v -> 255 - v.
std::string FullSubTable() {
  std::string table = "[";
  for (int v = 0; v < 256; ++v) table += std::to_string(255 - v) + (v < 255 ? "," : "]");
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
  rapidjson::Document params;
  params.Parse(("{\"coarse_type\": 0, \"sub_type\": " + FullSubTable() + "}").c_str());
  step.ReadParams(params);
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
  for (auto _ : state) {
    step.PostProcessWithQvpipe(outputs);
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kMaskBytes));
}
BENCHMARK(BM_TypeMapMask1080p);

// The rule asked once per byte, as the mapping is defined.
void BM_TypeMapMask1080pPerByteRule(benchmark::State& state) {
  BizClassMap sub;
  for (int v = 0; v < 256; ++v) sub.table.push_back(255 - v);
  std::vector<uint8_t> data = RandomClasses(kMaskBytes);
  for (auto _ : state) {
    for (uint8_t& b : data) {
      int32_t v = b;
      if (sub.Apply(&v)) b = static_cast<uint8_t>(v);
    }
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kMaskBytes));
}
BENCHMARK(BM_TypeMapMask1080pPerByteRule);

void BM_LookupTable1080p(benchmark::State& state) {
  uint8_t table[256];
  for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(255 - v);
  std::vector<uint8_t> data = RandomClasses(kMaskBytes);
  for (auto _ : state) {
    for (uint8_t& b : data) b = table[b];
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kMaskBytes));
}
BENCHMARK(BM_LookupTable1080p);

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

// Each run filters a fresh copy of the records: the copy is part of the
// time (the memcpy reference moves the same record bytes).
void BM_TypeFilter256(benchmark::State& state) {
  BizTYPEFILTER step;
  rapidjson::Document params;
  params.Parse(R"({"coarse_type": [1, 2, 3], "sub_type": [[0, 1, 2, 3], [4, 5, 6, 7], [0, 7]],
                   "max_obj_nums": 64})");
  step.ReadParams(params);
  const std::vector<item_in_t> source = FilterRecords(256);
  std::vector<item_in_t> items;
  for (auto _ : state) {
    items = source;
    step.PreProcess(items);
    benchmark::DoNotOptimize(items.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(source.size() * sizeof(item_in_t)));
}
BENCHMARK(BM_TypeFilter256);

void BM_TypeFilterCopyOnly256(benchmark::State& state) {
  const std::vector<item_in_t> source = FilterRecords(256);
  std::vector<item_in_t> items;
  for (auto _ : state) {
    items = source;
    benchmark::DoNotOptimize(items.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(source.size() * sizeof(item_in_t)));
}
BENCHMARK(BM_TypeFilterCopyOnly256);

// The reference: a memcpy of the bytes each case above reads.
void BM_MemcpyClassBytes(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> from(bytes, 1);
  std::vector<uint8_t> to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MemcpyClassBytes)
    ->Arg(static_cast<int64_t>(kMaskBytes))
    ->Arg(static_cast<int64_t>(256 * sizeof(item_in_t)));

}  // namespace
