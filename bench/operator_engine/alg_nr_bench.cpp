// The noise-reduction algorithm's per-pixel paths against a memcpy of the
// same bytes: PreProcess staging four 512 x 512 16-bit tiles ("xray") into
// two float planes each, PostProcess turning four 512 x 512 float planes
// back into 16-bit samples; and deciphering a 4 KiB configuration file.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algorithms/alg_nr.h"
#include "algorithms/control_decipher.h"
#include "ig_bench_support.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"

namespace {

constexpr int kTiles = 4;
constexpr int kSide = 512;
// 262144 samples; the cast makes the product a size_t before it is used in larger ones.
constexpr size_t kTileSamples = static_cast<size_t>(kSide) * kSide;

using ig_bench::BenchModel;
using ig_bench::TimeMemcpy;

// Sets up the SDK, the model's matrices, the algorithm and four tiles, so that the benchmarks time
// only the call they name. The items point into samples, which must keep its size for the
// fixture's lifetime.
struct NrFixture {
  NrFixture() {
    QVIVS_SDK_Init();
    samples.resize(kTiles * kTileSamples);
    // The cast keeps the low 16 bits, which spreads neighbouring samples over the whole range: 0,
    // 31153, 62306, 27923 and so on.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>(i * 2654435761u);
    planes.assign(static_cast<size_t>(kTiles) * 2 * kTileSamples, 0.25f);
    const int sizes[4] = {kTiles, 2, kSide, kSide};
    QVOP_Matrix_Create2(&model->input, 4, sizes, nullptr, QVOP_MATRIX_32F, planes.data(), nullptr,
                        QVOP_SYNC_FLAG_HOST_DATA);
    // The values climb from 0 to 1.11 and start again every 1000 elements, so some output samples
    // lie above 1. The output matrix is created over the same buffer as the input.
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<float>(i % 1000) / 900.0f;
    QVOP_Matrix_Create2(&model->output, 4, sizes, nullptr, QVOP_MATRIX_32F, planes.data(), nullptr,
                        QVOP_SYNC_FLAG_HOST_DATA);
    QVOP_Matrix_SetActiveRange(model->output, 0, 0, kTiles);
    alg.SetModel(model);
    rapidjson::Document params;
    params.Parse(R"({"noise_mode": "xray", "intensity": 255.0,
                     "mapping": [[0.0, 0.5, 2.0, 0.1], [0.5, 1.0, 0.0, 1.1]]})");
    alg.ReadParams(params);
    for (int t = 0; t < kTiles; ++t) {
      item_in_t item;
      item.image.image_info.width = kSide;
      item.image.image_info.height = kSide;
      // The stride is in bytes, two per sample: 1024.
      item.image.image_info.stride = kSide * 2;
      item.image.image_info.color_space = kIgColourU16C2P;
      // Pointer arithmetic on uint16_t counts samples, so tile 1 starts 262144 samples in, or
      // 524288 bytes.
      item.image.buffer_addr1.addr1 = samples.data() + t * kTileSamples;
      // The lower right corner names the last pixel, 511, not the one past it.
      item.rect.lr.x = kSide - 1;
      item.rect.lr.y = kSide - 1;
      items.push_back(item);
    }
  }
  // The member alg is destroyed only after this body has run, so it is detached from the model by
  // hand. The matrices and the model then go while the SDK is still up.
  ~NrFixture() {
    alg.SetModel(nullptr);
    QVOP_Matrix_Destroy(model->input);
    QVOP_Matrix_Destroy(model->output);
    model.reset();
    QVIVS_SDK_DeInit();
  }
  std::shared_ptr<BenchModel> model = std::make_shared<BenchModel>();
  AlgNR alg;
  std::vector<uint16_t> samples;
  std::vector<float> planes;
  std::vector<item_in_t> items;
};

void BM_NrPreProcessXray4x512(benchmark::State& state) {
  NrFixture fixture;
  for (auto _ : state) {
    fixture.alg.PreProcess(fixture.items);
    // Reading the staging buffer's address keeps the compiler from treating the staged planes as
    // unused.
    benchmark::DoNotOptimize(fixture.alg.staging().data());
  }
  // Bytes written: two float planes per tile.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTiles * 2 *
                          static_cast<int64_t>(kTileSamples * sizeof(float)));
}
BENCHMARK(BM_NrPreProcessXray4x512)->Unit(benchmark::kMicrosecond);

// The baseline for PreProcess: 8388608 bytes, the same as the two float planes of four tiles.
void BM_MemcpyStagedBytes4x512(benchmark::State& state) {
  TimeMemcpy(state, kTiles * 2 * kTileSamples * sizeof(float));
}
BENCHMARK(BM_MemcpyStagedBytes4x512)->Unit(benchmark::kMicrosecond);

void BM_NrPostProcess4x512(benchmark::State& state) {
  NrFixture fixture;
  // Runs once, untimed, so that the algorithm has seen the batch before its output is decoded; the
  // results below are given no items of their own.
  fixture.alg.PreProcess(fixture.items);
  std::vector<item_alg_t> results(kTiles);
  for (auto _ : state) {
    fixture.alg.PostProcess(results);
    benchmark::DoNotOptimize(results[0].ig_result->data);
  }
  // Bytes read: plane 0 of each tile.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTiles *
                          static_cast<int64_t>(kTileSamples * sizeof(float)));
}
BENCHMARK(BM_NrPostProcess4x512)->Unit(benchmark::kMicrosecond);

// The baseline for PostProcess: 4194304 bytes, one plane for each tile, as the second plane is not
// counted there.
void BM_MemcpyOutputPlanes4x512(benchmark::State& state) {
  TimeMemcpy(state, kTiles * kTileSamples * sizeof(float));
}
BENCHMARK(BM_MemcpyOutputPlanes4x512)->Unit(benchmark::kMicrosecond);

void BM_DecipherControlString4KiB(benchmark::State& state) {
  std::string file(4096, '\0');
  // 131 is odd, so the pattern runs through all 256 byte values, 16 times each in 4096 bytes: 7,
  // 138, 13 and so on.
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 131 + 7);
  for (auto _ : state) {
    // The string is changed in place, so each round starts from a fresh copy. That copy is part of
    // the measured time.
    std::string text = file;
    DecipherControlString(text);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_DecipherControlString4KiB)->Unit(benchmark::kMicrosecond);

// Copies a string of the same length and nothing more, which shows how much of the deciphering
// time is the copy and its allocation.
void BM_Memcpy4KiB(benchmark::State& state) {
  std::string file(4096, 'a');
  for (auto _ : state) {
    std::string text = file;
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_Memcpy4KiB)->Unit(benchmark::kMicrosecond);

}  // namespace
