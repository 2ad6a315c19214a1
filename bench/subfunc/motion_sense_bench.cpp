// Per-frame flow sampling of the motion sense, beside a memcpy of the same
// flow field timed in the same loop (x_memcpy = sampling time / copy time):
// 10 octagonal regions over a 1920 x 1080 two-plane field, stride 8.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "subfunc_motion_sense/motion_polygon.h"

namespace {

using MotionClock = std::chrono::steady_clock;
constexpr int kFieldW = 1920;
constexpr int kFieldH = 1080;

double MotionSeconds(MotionClock::time_point from, MotionClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

std::vector<qvivs_image_region_t> MotionBenchRegions() {
  std::vector<qvivs_image_region_t> regions(10);
  const int dx[8] = {-120, 0, 120, 180, 120, 0, -120, -180};
  const int dy[8] = {-180, -240, -180, 0, 180, 240, 180, 0};
  for (int i = 0; i < 10; ++i) {
    qvivs_image_region_t& region = regions[static_cast<size_t>(i)];
    region.point_num = 8;
    const int cx = 200 + (i % 5) * 380, cy = 270 + (i / 5) * 540;
    for (int j = 0; j < 8; ++j) {
      region.points[j] = {static_cast<int16_t>(cx + dx[j]), static_cast<int16_t>(cy + dy[j])};
    }
  }
  return regions;
}

void BM_MotionSampleRegions1080p(benchmark::State& state) {
  const std::vector<qvivs_image_region_t> regions = MotionBenchRegions();
  const size_t count = static_cast<size_t>(2) * kFieldW * kFieldH;
  std::vector<float> field(count), copy(count);
  for (size_t i = 0; i < count; ++i) field[i] = static_cast<float>(i % 7) - 3.0f;
  std::vector<subfunc_motion_sense::qvivs_point_f32_t> points;
  points.reserve(1 << 16);
  double sample = 0, cpy = 0;
  size_t taken = 0;
  for (auto _ : state) {
    const auto t0 = MotionClock::now();
    taken = 0;
    for (const qvivs_image_region_t& region : regions) {
      points.clear();
      subfunc_motion_sense::PolygonProcessor::getFlowOffsetInRegion(region, 8, kFieldH, kFieldW,
                                                                    field.data(), points);
      taken += points.size();
      benchmark::DoNotOptimize(points.data());
    }
    benchmark::ClobberMemory();
    const auto t1 = MotionClock::now();
    std::memcpy(copy.data(), field.data(), count * sizeof(float));
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    const auto t2 = MotionClock::now();
    sample += MotionSeconds(t0, t1);
    cpy += MotionSeconds(t1, t2);
  }
  state.counters["samples"] = static_cast<double>(taken);
  state.counters["x_memcpy"] = sample / cpy;
}
BENCHMARK(BM_MotionSampleRegions1080p);

}  // namespace
