// The text detector's box geometry: the minimum-area box of a 2000-point
// contour (the border of a slanted text line), beside a memcpy of the same
// traffic (counter "x_memcpy"), and the unclip step of one box.
#include <benchmark/benchmark.h>
#include <math.h>

#include <cstdint>
#include <vector>

#include "algorithms/text_box_geometry.h"
#include "qv_bench/memcpy_ratio.h"

namespace {

using text_box_geometry::Corner;
using text_box_geometry::Point16;

// `count` points round the border of a 760 x 180 rectangle turned by 8
// degrees, rounded to pixels: what the contour finder gives for a line.
std::vector<int32_t> SlantedLine(int count) {
  const double width = 760.0, height = 180.0, perimeter = 2 * (width + height);
  const double c = cos(8.0 * M_PI / 180.0), s = sin(8.0 * M_PI / 180.0);
  std::vector<int32_t> xy;
  for (int i = 0; i < count; ++i) {
    double t = perimeter * i / count, u, v;
    if (t < width) {
      u = t, v = 0;
    } else if ((t -= width) < height) {
      u = width, v = t;
    } else if ((t -= height) < width) {
      u = width - t, v = height;
    } else {
      u = 0, v = height - (t - width);
    }
    xy.push_back(static_cast<int32_t>(lround(100 + u * c - v * s)));
    xy.push_back(static_cast<int32_t>(lround(50 + u * s + v * c)));
  }
  return xy;
}

void BM_GetMinAreaBox(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::vector<int32_t> xy = SlantedLine(count);
  text_box_geometry::TextBoxWork work;
  Corner corners[4];
  const size_t read = xy.size() * sizeof(int32_t);
  qv_bench::RunAgainstMemcpy(state, read, sizeof(corners), read, [&] {
    if (!text_box_geometry::GetMinAreaBox(xy.data(), count, work, corners))
      state.SkipWithError("dropped");
    benchmark::DoNotOptimize(corners);
  });
}
BENCHMARK(BM_GetMinAreaBox)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The grown shape of one box: four corners, twelve points.
void BM_UnclipBox(benchmark::State& state) {
  const Point16 p[4] = {{100, 50}, {853, 156}, {828, 334}, {75, 228}};
  Point16 list[12];
  qv_bench::RunAgainstMemcpy(state, sizeof(p), sizeof(list), sizeof(list), [&] {
    int n = 0;
    for (int i = 0; i < 4; ++i)
      text_box_geometry::UnclipCorner(p[(i + 3) % 4], p[i], p[(i + 1) % 4], 52.5f, list, &n);
    benchmark::DoNotOptimize(list);
  });
}
BENCHMARK(BM_UnclipBox)->Unit(benchmark::kNanosecond);

}  // namespace
