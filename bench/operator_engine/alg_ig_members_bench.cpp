// The per-pixel paths of the image-enhancement members against a memcpy of
// the same bytes: the noise-map member staging four 512 x 512 16-bit tiles
// with validity masks into two float planes each and turning four float
// planes back into samples with the darkest inputs kept; the inpainting
// member's whole Forward with listed columns (staging and conversion) and
// without (the padded tile copied); the object-layer member converting a
// 2 x 512 x 512 output.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algorithms/alg_ig_outputs.h"
#include "algorithms/alg_ip.h"
#include "algorithms/alg_pnp.h"
#include "ig_bench_support.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"
#include "records/qvpipe_payload_records.h"

namespace {

constexpr int kTiles = 4;
constexpr int kSide = 512;
// 512 * 512 = 262144 samples a tile. The cast comes first, so products built on it are computed in
// size_t.
constexpr size_t kTileSamples = static_cast<size_t>(kSide) * kSide;

using ig_bench::BenchModel;
using ig_bench::TimeMemcpy;

// Four whole 512 x 512 16-bit tiles, each with a mask record (one sample in
// 64 invalid), a model of {4, planes, 512, 512} in and out.
struct TileFixture {
  // The default member initialisers run before this body, so the model already exists when its
  // matrices are created. The vectors must not be resized once matrices, items or entries point
  // into them.
  explicit TileFixture(int planes) {
    QVIVS_SDK_Init();
    samples.resize(kTiles * kTileSamples);
    // The cast keeps the low 16 bits. The factor is odd, so each run of 65536 samples holds every
    // 16-bit value once, in scattered order. A tile is four such runs, which makes the tiles equal
    // in content.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>(i * 2654435761u);
    mask.assign(kTileSamples, 1);
    // A row is 8 * 64 samples, so the invalid ones form 8 full columns: 0, 64, up to 448. All four
    // tiles share this mask.
    for (size_t i = 0; i < mask.size(); i += 64) mask[i] = 0;
    mask_record.data = mask.data();
    in_planes.assign(static_cast<size_t>(kTiles) * planes * kTileSamples, 0.0f);
    const int in_sizes[4] = {kTiles, planes, kSide, kSide};
    QVOP_Matrix_Create2(&model->input, 4, in_sizes, nullptr, QVOP_MATRIX_32F, in_planes.data(),
                        nullptr, QVOP_SYNC_FLAG_HOST_DATA);
    out_planes.resize(static_cast<size_t>(kTiles) * kTileSamples);
    // Runs from 0 to 1.11, so the outputs above 1 exercise the upper limit of the conversion.
    for (size_t i = 0; i < out_planes.size(); ++i)
      out_planes[i] = static_cast<float>(i % 1000) / 900.0f;
    const int out_sizes[4] = {kTiles, 1, kSide, kSide};
    QVOP_Matrix_Create2(&model->output, 4, out_sizes, nullptr, QVOP_MATRIX_32F, out_planes.data(),
                        nullptr, QVOP_SYNC_FLAG_HOST_DATA);
    QVOP_Matrix_SetActiveRange(model->output, 0, 0, kTiles);
    for (int t = 0; t < kTiles; ++t) {
      item_in_t item;
      item.image.image_info.width = kSide;
      item.image.image_info.height = kSide;
      // The stride is in bytes, 1024 for 512 samples of two bytes.
      item.image.image_info.stride = kSide * 2;
      item.image.image_info.color_space = kIgColourU16C2P;
      // The pointer is to 16-bit samples, so the offset counts samples and not bytes.
      item.image.buffer_addr1.addr1 = samples.data() + t * kTileSamples;
      item.rect.lr.x = kSide - 1;
      item.rect.lr.y = kSide - 1;
      // The deleter does nothing because the record is a member of the fixture. Copies of an item
      // must therefore not outlive the fixture.
      item.custom_data =
          std::shared_ptr<qvpipe_seg_mask_t>(&mask_record, [](qvpipe_seg_mask_t*) {});
      // Tiles 0 and 2 are "high", 1 and 3 "low", so a batch mixes both.
      item.text = t % 2 == 0 ? L"high" : L"low";
      items.push_back(item);
    }
    // A second loop is needed: push_back above may move the items, and pointers taken there would
    // dangle.
    for (item_in_t& item : items) {
      entries.emplace_back();
      entries.back().item = &item;
    }
  }
  // Matrices go before the SDK is shut down, and before the vectors beneath them, which are
  // members. The benchmarks declare their algorithm after the fixture, so it is gone by then.
  ~TileFixture() {
    QVOP_Matrix_Destroy(model->input);
    QVOP_Matrix_Destroy(model->output);
    QVIVS_SDK_DeInit();
  }
  std::shared_ptr<BenchModel> model = std::make_shared<BenchModel>();
  std::vector<uint16_t> samples;
  std::vector<uint8_t> mask;
  qvpipe_seg_mask_t mask_record{};
  std::vector<float> in_planes;
  std::vector<float> out_planes;
  std::vector<item_in_t> items;
  std::vector<item_alg_t> entries;
};

void ReadInto(AlgBASE* alg, const char* json) {
  rapidjson::Document params;
  params.Parse(json);
  alg->ReadParams(params);
}

const char kPnpParams[] = R"({"noise_mode": "xray", "intensity": [0.5, 2.0],
    "mapping": [[[0.0, 0.5, 2.0, 0.1], [0.5, 1.0, 0.0, 1.1]], [[0.0, 1.0, 1.0, 0.0]]]})";

void BM_PnpPreProcessMasked4x512(benchmark::State& state) {
  TileFixture fixture(2);
  AlgPNP alg;
  alg.SetModel(fixture.model);
  ReadInto(&alg, kPnpParams);
  for (auto _ : state) {
    alg.PreProcess(fixture.items);
    benchmark::DoNotOptimize(alg.staging().data());
  }
  // Bytes written: two float planes per tile.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTiles * 2 *
                          static_cast<int64_t>(kTileSamples * sizeof(float)));
}
BENCHMARK(BM_PnpPreProcessMasked4x512)->Unit(benchmark::kMicrosecond);

void BM_MemcpyStagedBytes4x512(benchmark::State& state) {
  TimeMemcpy(state, kTiles * 2 * kTileSamples * sizeof(float));
}
BENCHMARK(BM_MemcpyStagedBytes4x512)->Unit(benchmark::kMicrosecond);

void BM_PnpPostProcess4x512(benchmark::State& state) {
  TileFixture fixture(2);
  AlgPNP alg;
  alg.SetModel(fixture.model);
  ReadInto(&alg, kPnpParams);
  // Run once, untimed, because PostProcess also reads the staged input planes to keep the darkest
  // inputs.
  alg.PreProcess(fixture.items);
  std::vector<item_alg_t> results(kTiles);
  for (auto _ : state) {
    alg.PostProcess(results);
    // Reading the result's data pointer keeps the compiler from dropping the work.
    benchmark::DoNotOptimize(results[0].ig_result->data);
  }
  // Bytes read: the output plane of each tile (and plane 0 of its block).
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTiles *
                          static_cast<int64_t>(kTileSamples * sizeof(float)));
}
BENCHMARK(BM_PnpPostProcess4x512)->Unit(benchmark::kMicrosecond);

void BM_MemcpyOutputPlanes4x512(benchmark::State& state) {
  TimeMemcpy(state, kTiles * kTileSamples * sizeof(float));
}
BENCHMARK(BM_MemcpyOutputPlanes4x512)->Unit(benchmark::kMicrosecond);

void BM_IpForwardWithColumns4x512(benchmark::State& state) {
  TileFixture fixture(2);
  AlgIP alg;
  alg.SetModel(fixture.model);
  // The list reaches 511, the last column of a 512 wide tile, so the edge is covered too.
  ReadInto(&alg, R"({"line_index": [10, 100, 300, 511]})");
  for (auto _ : state) {
    alg.Forward(fixture.items, fixture.entries);
    benchmark::DoNotOptimize(fixture.entries[0].ig_result->data);
  }
  // Bytes written by the staging: two float planes per tile.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTiles * 2 *
                          static_cast<int64_t>(kTileSamples * sizeof(float)));
}
BENCHMARK(BM_IpForwardWithColumns4x512)->Unit(benchmark::kMicrosecond);

void BM_IpForwardWithoutColumns4x512(benchmark::State& state) {
  TileFixture fixture(2);
  AlgIP alg;
  // No parameters are read here, so no columns are listed and Forward takes the copying path.
  alg.SetModel(fixture.model);
  for (auto _ : state) {
    alg.Forward(fixture.items, fixture.entries);
    benchmark::DoNotOptimize(fixture.entries[0].ig_result->data);
  }
  // Bytes copied: the tiles' samples.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTiles *
                          static_cast<int64_t>(kTileSamples * sizeof(uint16_t)));
}
BENCHMARK(BM_IpForwardWithoutColumns4x512)->Unit(benchmark::kMicrosecond);

void BM_MemcpyTileSamples4x512(benchmark::State& state) {
  TimeMemcpy(state, kTiles * kTileSamples * sizeof(uint16_t));
}
BENCHMARK(BM_MemcpyTileSamples4x512)->Unit(benchmark::kMicrosecond);

void BM_ObjLayerPostProcess2x512(benchmark::State& state) {
  QVIVS_SDK_Init();
  std::vector<float> planes(2 * kTileSamples);
  // Values from 0 to 1.299, so part of the input lies above 1.
  for (size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<float>(i % 1300) / 1000.0f;
  auto model = std::make_shared<BenchModel>();
  // One batch entry with two planes; the fixture is not used because its output has a single plane
  // for each of four tiles.
  const int sizes[4] = {1, 2, kSide, kSide};
  QVOP_Matrix_Create2(&model->output, 4, sizes, nullptr, QVOP_MATRIX_32F, planes.data(), nullptr,
                      QVOP_SYNC_FLAG_HOST_DATA);
  QVOP_Matrix_SetActiveRange(model->output, 0, 0, 1);
  {
    // The scope ends the algorithm and its results before the matrix is destroyed and the SDK shut
    // down.
    AlgOBJLAYER alg;
    alg.SetModel(model);
    std::vector<item_alg_t> results(1);
    for (auto _ : state) {
      alg.PostProcess(results);
      benchmark::DoNotOptimize(results[0].ig_result->data);
    }
  }
  QVOP_Matrix_Destroy(model->output);
  QVIVS_SDK_DeInit();
  // Bytes read: both float planes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 *
                          static_cast<int64_t>(kTileSamples * sizeof(float)));
}
BENCHMARK(BM_ObjLayerPostProcess2x512)->Unit(benchmark::kMicrosecond);

void BM_MemcpyLayerPlanes2x512(benchmark::State& state) {
  // 2 * 262144 * 4 = 2097152 bytes, equal to the bytes counted for the object-layer benchmark.
  TimeMemcpy(state, 2 * kTileSamples * sizeof(float));
}
BENCHMARK(BM_MemcpyLayerPlanes2x512)->Unit(benchmark::kMicrosecond);

}  // namespace
