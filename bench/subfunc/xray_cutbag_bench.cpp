// Per-picture cost of the X-ray bag cutter's analysis on a 1920 x 1080
// main-view picture with four bags (background, feature and integral
// image, column profile and segments, cuts, row profiles and boxes over the
// whole picture), beside a memcpy of the same picture timed in the same
// loop. Counter: x_memcpy, the analysis time over the copy's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "alg_module_log.h"
#include "qv_test/xray_bag_belt.h"
#include "subfunc_xray/xray_cutbag_analysis.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

void BM_XrayCutbagRegion1080p(benchmark::State& state) {
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_SILENT);
  qv_test::XrayBagBelt belt(kWidth, kHeight);
  belt.AddBag({100, 200, 500, 800, 60});
  belt.AddBag({600, 100, 900, 1000, 90});
  belt.AddBag({1000, 300, 1300, 600, 120});
  belt.AddBag({1400, 150, 1850, 950, 70});
  const std::vector<uint8_t> plane = belt.Window(0, kWidth);
  // The picture only borrows the plane, which must outlive it. Its last value, the stride, equals
  // the width, so rows are packed and one memcpy covers the same bytes.
  const subfunc_xray::XrayPlane picture{plane.data(), kWidth, kHeight, kWidth};

  // Half the picture in each direction: 960 x 540 = 518400 sums.
  std::vector<int32_t> integral(static_cast<size_t>(kWidth / 2) * (kHeight / 2));
  std::vector<std::vector<int32_t>> profiles(
      subfunc_xray::kCutbagProfileBuffers, std::vector<int32_t>(subfunc_xray::kCutbagProfileRoom));
  std::vector<subfunc_xray::XrayCutRect> bags(subfunc_xray::kCutbagListCapacity);
  std::vector<subfunc_xray::XrayCutRect> boxes(subfunc_xray::kCutbagListCapacity);
  std::vector<int32_t> bag_force(subfunc_xray::kCutbagListCapacity);
  std::vector<int32_t> box_force(subfunc_xray::kCutbagListCapacity);
  // The work block owns nothing. It points into the vectors above, which must stay alive and keep
  // their size while it is used. Profiles 0 to 4 are handed out, so kCutbagProfileBuffers must be
  // at least 5.
  subfunc_xray::XrayCutbagWork work{};
  work.integral[0] = integral.data();
  // Both slots share one buffer, so whatever is written through one replaces what the other shows.
  work.integral[1] = integral.data();
  work.column_profile = profiles[0].data();
  work.marks = profiles[1].data();
  work.markers = profiles[2].data();
  work.row_profile = profiles[3].data();
  work.scratch = profiles[4].data();
  work.bags = bags.data();
  work.bag_force = bag_force.data();
  work.boxes = boxes.data();
  work.box_force = box_force.data();
  const subfunc_xray::XrayCutSettings settings{0, 240, 0, false};

  std::vector<uint8_t> to(plane.size());
  double cut_seconds = 0.0, copy_seconds = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    // The block is reused for every picture, so the count is set back to zero or the last
    // picture's count would be passed in again.
    work.box_count = 0;
    // The corners are inclusive: 0 to 1919 across and 0 to 1079 down take in the whole picture.
    subfunc_xray::cutRegionBags(picture, {0, 0, kWidth - 1, kHeight - 1}, kWidth - 1, 0, 180, 0,
                                0.0f, 0, settings, &work);
    benchmark::DoNotOptimize(work.box_count);
    benchmark::ClobberMemory();
    const auto copy_start = Clock::now();
    std::memcpy(to.data(), plane.data(), to.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    const auto copy_end = Clock::now();
    cut_seconds += std::chrono::duration<double>(copy_start - start).count();
    copy_seconds += std::chrono::duration<double>(copy_end - copy_start).count();
  }
  state.counters["boxes"] = work.box_count;
  // The ratio is left out when no copy time was measured, which avoids dividing by zero.
  if (copy_seconds > 0.0) state.counters["x_memcpy"] = cut_seconds / copy_seconds;
}
BENCHMARK(BM_XrayCutbagRegion1080p)->Unit(benchmark::kMillisecond);

}  // namespace
