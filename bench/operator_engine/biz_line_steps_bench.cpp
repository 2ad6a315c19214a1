// The table analysis and the pass layout step's PostProcess on one 640 x 640
// two-plane line map each, beside a memcpy of the map's bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "business_steps/biz_pass_analysis.h"
#include "business_steps/biz_table_analysis.h"
#include "engine/shared_resource.h"
#include "qvivs_sdk.h"

namespace {

constexpr int kSide = 640;
constexpr size_t kPlane = static_cast<size_t>(kSide) * kSide;
constexpr size_t kMapBytes = 2 * kPlane * sizeof(float);

// Three-pixel lines: horizontal ones into plane 0, vertical ones into plane 1.
struct BenchLines {
  std::shared_ptr<float> data{new float[2 * kPlane], std::default_delete<float[]>()};
  BenchLines() {
    for (size_t i = 0; i < 2 * kPlane; ++i) data.get()[i] = 0.05f;
  }
  void H(int y, int x0, int x1) {
    for (int r = y - 1; r <= y + 1; ++r)
      for (int x = x0; x <= x1; ++x) data.get()[static_cast<size_t>(r) * kSide + x] = 0.95f;
  }
  void V(int x, int y0, int y1) {
    for (int y = y0; y <= y1; ++y)
      for (int c = x - 1; c <= x + 1; ++c)
        data.get()[kPlane + static_cast<size_t>(y) * kSide + c] = 0.95f;
  }
};

// An 8 x 12 table, 50 apart.
BenchLines TableMap() {
  BenchLines map;
  for (int r = 1; r <= 8; ++r) map.H(50 * r, 50, 600);
  for (int c = 1; c <= 12; ++c) map.V(50 * c, 50, 400);
  return map;
}

// Header lines, the top 3 x 3 block and a table of five columns, four rows.
BenchLines PassMap() {
  BenchLines map;
  map.H(40, 200, 440);
  map.H(70, 200, 440);
  map.H(110, 20, 620);
  map.H(140, 20, 620);
  for (int y : {200, 240, 280}) map.H(y, 300, 500);
  for (int x : {300, 400, 500}) map.V(x, 200, 280);
  for (int y : {340, 400, 460, 520}) map.H(y, 40, 540);
  for (int x = 40; x <= 540; x += 100) map.V(x, 340, 520);
  return map;
}

template <typename Step>
void RunStep(benchmark::State& state, const BenchLines& map) {
  QVIVS_SDK_Init();
  {
    auto resource = std::make_shared<SharedResource>(nullptr);
    Step step;
    step.SetSharedResource(resource);
    std::vector<item_in_t> items(1);
    items[0].rect = qvivs_image_rect_t{{0, 0}, {639, 639}};
    std::vector<item_alg_t> entries(1);
    entries[0].item = &items[0];
    entries[0].od_result = std::make_shared<item_od_out_t>();
    size_t objects = 0;
    for (auto _ : state) {
      item_od_out_t& out = *entries[0].od_result;
      out.objs.clear();
      // The step releases the map; each round hands the same data back.
      out.feats.assign(1, item_feat_t{2, kSide, kSide, map.data});
      benchmark::DoNotOptimize(step.PostProcess(entries));
      objects = out.objs.size();
    }
    state.counters["objects"] = static_cast<double>(objects);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kMapBytes));
  }
  QVIVS_SDK_DeInit();
}

void BM_TableAnalysisPostProcess(benchmark::State& state) {
  RunStep<BizTABLEANALYSIS>(state, TableMap());
}
BENCHMARK(BM_TableAnalysisPostProcess)->Unit(benchmark::kMillisecond);

void BM_PassAnalysisPostProcess(benchmark::State& state) {
  RunStep<BizPASSANALYSIS>(state, PassMap());
}
BENCHMARK(BM_PassAnalysisPostProcess)->Unit(benchmark::kMillisecond);

// The reference: a memcpy of the map's bytes.
void BM_MemcpyLineMapBytes(benchmark::State& state) {
  std::vector<uint8_t> from(kMapBytes, 1);
  std::vector<uint8_t> to(kMapBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kMapBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kMapBytes));
}
BENCHMARK(BM_MemcpyLineMapBytes)->Unit(benchmark::kMillisecond);

}  // namespace
