// Periphery result containers against a memcpy of the same bytes: the fused
// mask add on 512 x 512, the dense flow field's clear and fill, and the
// mask-to-box search on a 1920 x 1080 mask with 8 blobs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "containers/mem_flow.h"
#include "containers/mem_os.h"
#include "containers/mem_os_to_oc.h"
#include "qvivs_sdk.h"

namespace {

// Times three result-building steps: adding one mask into another, filling a flow field from a
// tensor, and finding boxes in a large mask. Each has a memcpy case that reports the same number
// of bytes per iteration, so the throughput figures compare directly. The two container cases
// share one order: read parameters, allocate a record, build one entry by hand, then clear and
// fill the record in the loop, and free it through the same container.
constexpr int32_t kSide = 512;

void BM_FusedMaskAdd(benchmark::State& state) {
  std::vector<uint8_t> fused(static_cast<size_t>(kSide) * kSide, 1);
  std::vector<uint8_t> mask(fused.size(), 3);
  for (auto _ : state) {
    // The fused buffer is not reset between iterations, so each add works on the result of the one
    // before.
    AddMaskInto(fused.data(), kSide, mask.data(), kSide, kSide);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(mask.size()));
}
BENCHMARK(BM_FusedMaskAdd);

void BM_FusedMaskMemcpy(benchmark::State& state) {
  std::vector<uint8_t> fused(static_cast<size_t>(kSide) * kSide, 1);
  std::vector<uint8_t> mask(fused.size(), 3);
  for (auto _ : state) {
    std::memcpy(fused.data(), mask.data(), mask.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(mask.size()));
}
BENCHMARK(BM_FusedMaskMemcpy);

// Default field (256 x 256 x 2), a 2 x 64 x 64 tensor in a 128 x 128 picture.
void BM_FlowDeepClearAndFill(benchmark::State& state) {
  MemOPTICALFLOWDEEP container;
  rapidjson::Document params;
  params.Parse(R"({"meta_num": 1})");
  container.ReadParams(params);
  // One record is allocated up front and reused, which keeps allocation out of the timing.
  void* record = container.AllocMem();
  item_in_t item;
  item.image.image_info.width = 128;
  item.image.image_info.height = 128;
  item.rect.ul.x = 10;
  item.rect.ul.y = 20;
  item_alg_t entry;
  // The entry holds only a pointer to the item, so the item must live as long as the loop.
  entry.item = &item;
  entry.oc_result = std::make_shared<item_oc_out_t>();
  item_feat_t tensor;
  tensor.c = 2;
  tensor.h = 64;
  tensor.w = 64;
  // The array form of the deleter is needed because the memory comes from new[]. The trailing
  // parentheses zero the 2 * 64 * 64 = 8192 floats.
  tensor.data = std::shared_ptr<float>(new float[2 * 64 * 64](), std::default_delete<float[]>());
  entry.oc_result->feats.push_back(tensor);
  for (auto _ : state) {
    container.ClearMem(record);
    container.GetResultFromItem(entry, record);
  }
  // 256 * 256 * 2 * 4 = 524288 bytes: the field is counted once, although an iteration both clears
  // and fills it.
  state.SetBytesProcessed(state.iterations() * 256 * 256 * 2 * 4);
  container.FreeMem(record);
}
BENCHMARK(BM_FlowDeepClearAndFill);

void BM_FlowDeepMemcpy(benchmark::State& state) {
  std::vector<float> field(256 * 256 * 2, 1.0f);
  std::vector<float> other(field.size(), 2.0f);
  for (auto _ : state) {
    std::memcpy(field.data(), other.data(), field.size() * sizeof(float));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 256 * 256 * 2 * 4);
}
BENCHMARK(BM_FlowDeepMemcpy);

constexpr int32_t kMaskW = 1920;
constexpr int32_t kMaskH = 1080;

void BM_MaskToBoxes(benchmark::State& state) {
  QVIVS_SDK_Init();
  {
    // The container keeps SDK pictures: it goes before the SDK does.
    MemOSTOOC container;
    rapidjson::Document params;
    // The foreground value 1 is what the blobs are painted with and the background value 0 is what
    // the buffer starts as. obj_num 16 leaves room for the 8 blobs.
    params.Parse(R"({"obj_num": 16, "mask_foreground_type": 1, "mask_background_type": 0})");
    container.ReadParams(params);
    void* record = container.AllocMem();
    item_in_t item;
    item.image.image_info.width = kMaskW;
    item.image.image_info.height = kMaskH;
    item_alg_t entry;
    entry.item = &item;
    entry.os_result = std::make_shared<item_os_out_t>();
    entry.os_result->width = kMaskW;
    entry.os_result->height = kMaskH;
    // Rows are packed without padding at one byte per pixel, so row y starts at byte y * 1920, the
    // offset used when painting.
    entry.os_result->stride = kMaskW;
    entry.os_result->bits = 8;
    const size_t bytes = static_cast<size_t>(kMaskW) * kMaskH;
    entry.os_result->data =
        std::shared_ptr<uint8_t>(new uint8_t[bytes](), std::default_delete<uint8_t[]>());
    for (int b = 0; b < 8; ++b) {
      // Blobs are 80 x 60 in two rows of four. Blob 5 gets left 100 + 1 * 400 = 500 and top 100 +
      // 1 * 500 = 600. Neighbours are 320 pixels apart across and 440 down, so they never touch,
      // and the last one ends at column 1379 and row 659, inside the mask.
      const int32_t left = 100 + (b % 4) * 400;
      const int32_t top = 100 + (b / 4) * 500;
      for (int32_t y = top; y < top + 60; ++y)
        std::memset(entry.os_result->data.get() + static_cast<size_t>(y) * kMaskW + left, 1, 80);
    }
    for (auto _ : state) {
      container.ClearMem(record);
      container.GetResultFromItem(entry, record);
    }
    // Counts the mask once, 1920 * 1080 = 2073600 bytes.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
    // The record goes back while the container still exists; the block then ends the container,
    // and the SDK shuts down last.
    container.FreeMem(record);
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_MaskToBoxes);

void BM_MaskMemcpy(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(kMaskW) * kMaskH;
  std::vector<uint8_t> from(bytes, 1);
  std::vector<uint8_t> to(bytes, 0);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MaskMemcpy);

}  // namespace
