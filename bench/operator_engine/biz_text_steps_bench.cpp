// The text output steps against a memcpy of the same bytes: index encoding
// plus UTF-8 conversion of a record of 64 texts of 32 characters (the texts
// restored each round), and shunt and concatenation of 256 line records.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "business_steps/biz_text_encode.h"
#include "business_steps/biz_text_routing.h"
#include "containers/mem_base.h"
#include "engine/operator_class_registry.h"
#include "engine/record_kinds.h"
#include "records/qvpipe_output_records.h"

namespace {

// Times the text output steps with Google Benchmark. Each case builds its input from a fixed seed
// before the loop, then puts that input back at the start of every round, inside the timed part,
// because the steps work on it in place. The encode case runs two steps in turn on one container
// record, while the shunt and concatenation cases work on copies of one generated line list. The
// copy and memcpy cases report the same byte counts, so their throughput can be set beside that of
// the steps.
constexpr int kTexts = 64;
constexpr int kChars = 32;
constexpr int kLines = 256;
// One byte whose address gives every line record a non-null plane. There is no picture behind it,
// so it only suits steps that leave the pixels alone.
char g_bench_plane = 0;

void BM_EncodeAndUtf8_64x32(benchmark::State& state) {
  std::shared_ptr<MemBASE> container = CreateOperatorInstance<MemBASE>("MemTEXT", nullptr);
  rapidjson::Document params;
  params.Parse(R"({"meta_num": 64, "string_length": 32})");
  container->ReadParams(params);
  auto* record = static_cast<qvpipe_output_oc_t*>(container->AllocMem());
  std::mt19937 rng(5);
  // One flat table for all texts: text t owns the 32 indices from t * 32 on, so text 2 starts at
  // index 64. The values drawn are 1 to 5569, never 0.
  std::vector<int32_t> indices(kTexts * kChars);
  // Dictionary 2: every entry encodes in at most three bytes, so full texts fit.
  for (int32_t& v : indices) v = 1 + static_cast<int32_t>(rng() % 5569);
  BizTEXTENCODE encode;
  encode.model_type = "paddle";
  encode.dict_type = 2;
  BizUNICODE2STRING convert;
  std::vector<void*> outputs{record};
  record->obj_num = kTexts;
  for (auto _ : state) {
    for (int t = 0; t < kTexts; ++t) {
      qvivs_result_text_tag* text = TextRecordOf(record->meta_attr[t]);
      // The record exposes its text buffer as const, so the cast is needed to refill it. Lengths
      // are in bytes, not characters: 32 indices take 128 bytes.
      std::memcpy(const_cast<void*>(text->text), &indices[t * kChars], kChars * 4);
      text->text_len = kChars * 4;
    }
    encode.PostProcessWithQvpipe(outputs);
    convert.PostProcessWithQvpipe(outputs);
    benchmark::ClobberMemory();
  }
  // 64 * 32 * 4 = 8192 bytes a round, the size of the indices and not of the UTF-8 result;
  // BM_Memcpy_64x32Codes moves the same amount.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTexts * kChars * 4);
  container->FreeMem(record);
}
BENCHMARK(BM_EncodeAndUtf8_64x32);

void BM_Memcpy_64x32Codes(benchmark::State& state) {
  std::vector<int32_t> src(kTexts * kChars, 7);
  std::vector<int32_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size() * 4);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTexts * kChars * 4);
}
BENCHMARK(BM_Memcpy_64x32Codes);

std::vector<item_in_t> Lines256() {
  std::mt19937 rng(9);
  std::vector<item_in_t> lines(kLines);
  for (item_in_t& item : lines) {
    const int l = static_cast<int>(rng() % 1000);
    const int t = static_cast<int>(rng() % 1000);
    // The ranges keep every box inside the 1920 x 1080 picture: right is at most 999 + 10 + 799 =
    // 1808 and bottom at most 999 + 10 + 39 = 1048.
    item.rect = qvivs_image_rect_t{
        {static_cast<int16_t>(l), static_cast<int16_t>(t)},
        {static_cast<int16_t>(l + 10 + rng() % 800), static_cast<int16_t>(t + 10 + rng() % 40)}};
    item.frame.buffer_addr1.addr1 = &g_bench_plane;
    item.image.image_info.width = 1920;
    item.image.image_info.height = 1080;
    item.text = std::wstring(8 + rng() % 16, L'x');
    item.polygon = {{10, 5}, {90, 5}, {90, 45}, {10, 45}};
  }
  return lines;
}

void BM_Shunt256(benchmark::State& state) {
  BizTEXTSHUNT step;
  const std::vector<item_in_t> lines = Lines256();
  std::vector<item_in_t> items;
  for (auto _ : state) {
    // This copy is timed too; BM_CopyLines256 gives its share.
    items = lines;
    step.PreProcess(items);
    benchmark::DoNotOptimize(items.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLines * sizeof(item_in_t));
}
BENCHMARK(BM_Shunt256);

void BM_Concat256(benchmark::State& state) {
  BizTEXTCONCAT step;
  // Set directly on the step, since this case reads no parameters.
  step.separator = L"\x2016";
  const std::vector<item_in_t> lines = Lines256();
  std::vector<item_in_t> items;
  for (auto _ : state) {
    items = lines;
    step.PreProcess(items);
    benchmark::DoNotOptimize(items.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLines * sizeof(item_in_t));
}
BENCHMARK(BM_Concat256);

// The copy both routing rounds start with, alone.
void BM_CopyLines256(benchmark::State& state) {
  const std::vector<item_in_t> lines = Lines256();
  std::vector<item_in_t> items;
  for (auto _ : state) {
    items = lines;
    benchmark::DoNotOptimize(items.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLines * sizeof(item_in_t));
}
BENCHMARK(BM_CopyLines256);

// Moves the records' own bytes only, without the allocations a real copy may make for text and
// polygon points.
void BM_Memcpy_256Records(benchmark::State& state) {
  std::vector<uint8_t> src(kLines * sizeof(item_in_t), 1);
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLines * sizeof(item_in_t));
}
BENCHMARK(BM_Memcpy_256Records);

}  // namespace
