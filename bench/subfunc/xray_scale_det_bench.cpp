// The X-ray scale detector: a 1080p frame with the band locked (edge scans,
// scan test, band, threshold, binarisation, mark and change test), one
// brand matching step (strip, keypoints, descriptors, ten templates), and
// the plain and NEON sums of the pipeline, each beside a memcpy of the same
// bytes in the same loop. Counters: x_memcpy (time over the copy's) and,
// for the sums, neon_over_plain.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "alg_module_log.h"
#include "qv_test/xray_screen.h"
#include "qvivs_sdk.h"
#include "subfunc_registry.h"
#include "subfunc_xray/xray_scale_det.h"
#include "subfunc_xray/xray_screen_analysis.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Times `work` and a memcpy of `bytes` bytes in the same loop.
template <typename Work>
void AgainstCopy(benchmark::State& state, size_t bytes, Work work) {
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  double work_seconds = 0.0, copy_seconds = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    work();
    benchmark::ClobberMemory();
    // One clock reading ends the work and starts the copy, so no time between them goes uncounted.
    const auto copy_start = Clock::now();
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    const auto end = Clock::now();
    work_seconds += Seconds(start, copy_start);
    copy_seconds += Seconds(copy_start, end);
  }
  if (copy_seconds > 0.0) state.counters["x_memcpy"] = work_seconds / copy_seconds;
}

// 1080p screen: bar from row 900 (4/5 of the height is 864), text band and
// cross in the configured region 100..400 x 930..990.
std::shared_ptr<qvvis_pic_v2_t> ScaleBenchScreen() {
  qv_test::XrayScreenLayout layout;
  layout.width = kWidth;
  layout.height = kHeight;
  layout.bar_top = 900;
  qv_test::XrayScreen screen(layout);
  screen.DrawText(120, 950, "150", 3, 220);
  screen.DrawCross(260, 949, 21, 3, 220);
  const auto companion = qv_test::XrayYuyvPicture(kWidth, kHeight, {}, 20, 100);
  return screen.Picture(companion);
}

// Measures the detector's steady state: one detector sees the same still screen on every run,
// first untimed and then in the loop.
void BM_XrayScaleDetFrame1080p(benchmark::State& state) {
  if (QVIVS_SDK_Init() != 0) {
    state.SkipWithError("utility SDK");
    return;
  }
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_SILENT);
  {
    // The enclosing block destroys the detector, the maps and the screen before QVIVS_SDK_DeInit
    // runs.
    std::unique_ptr<FuncBase> det(FindSubfuncFactory("SUBFUNC_XRAY_SCALE_DET")());
    XrayFrameInfo info{};
    info.use_region = 1;
    // These corners equal the screen's region 100..400 x 930..990 scaled to a 1024 x 1024 frame
    // and rounded: 400 x 1024 / 1920 = 213 and 930 x 1024 / 1080 = 882. If the drawn text or cross
    // moves, these must follow.
    info.region_x0 = 53;
    info.region_y0 = 882;
    info.region_x1 = 213;
    info.region_y1 = 939;
    det->Control(4008, &info);
    void* record = det->AllocOutputMem();
    std::vector<qvpipe::OperatorDataMap> outputs(1), inputs(1);
    outputs[0]["det.oc_out"] = std::shared_ptr<void>(record, [](void*) {});
    inputs[0]["producer.frame"] = ScaleBenchScreen();
    // The detector keeps its state between runs, so these untimed runs must use the same object as
    // the loop; otherwise the first timed frames would include the start-up search.
    for (int i = 0; i < 8; ++i) det->Run(inputs, outputs);  // band locked, search over
    // The copy is one byte per pixel, 2,073,600 bytes.
    AgainstCopy(state, static_cast<size_t>(kWidth) * kHeight, [&] { det->Run(inputs, outputs); });
    outputs.clear();
    det->ReleaseOutputMem(record);
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_XrayScaleDetFrame1080p)->Unit(benchmark::kMicrosecond);

// Builds one template per brand outside the loop, then times extraction, description and matching
// of a single logo against all of them.
void BM_XrayBrandMatchingStep(benchmark::State& state) {
  using namespace subfunc_xray;
  const std::vector<uint8_t> logo = XrayBrandLogo(7);
  // Storage for one keypoint list per brand plus one for the logo under test. Each list takes
  // three integer arrays, so list m owns ints[3m] to ints[3m + 2]; list 2 has 6, 7 and 8.
  std::vector<std::vector<int32_t>> ints(3 * (kXrayBrandCount + 1),
                                         std::vector<int32_t>(kXrayKeypointCapacity));
  std::vector<std::vector<uint8_t>> descriptors(
      kXrayBrandCount + 1,
      std::vector<uint8_t>(static_cast<size_t>(kXrayKeypointCapacity) * kXrayDescriptorBytes));
  // The lists hold raw pointers into `ints` and `descriptors`, so neither may be resized once the
  // lists are filled in.
  std::vector<XrayKeypoints> lists(kXrayBrandCount + 1);
  for (int m = 0; m <= kXrayBrandCount; ++m) {
    lists[m] = {0,
                kXrayKeypointCapacity,
                ints[3 * m].data(),
                ints[3 * m + 1].data(),
                ints[3 * m + 2].data(),
                descriptors[m].data()};
    // The last list gets storage but no template: it receives the keypoints found in the loop.
    if (m < kXrayBrandCount) {
      const std::vector<uint8_t> brand = XrayBrandLogo(m);
      XrayMakeTemplate(brand.data(), &lists[m]);
    }
  }
  // A reference, so each iteration writes into the same buffers and the loop itself allocates
  // nothing for the keypoints.
  XrayKeypoints& found = lists[kXrayBrandCount];
  AgainstCopy(state, kXrayStripBytes, [&] {
    const int32_t count = XrayExtractKeypoints(logo.data(), &found);
    // The same count - 1 goes to the descriptor step and into found.count, so matching sees the
    // number that was described: a return of 40 gives 39 for both.
    XrayComputeDescriptors(logo.data(), &found, count - 1);
    found.count = count - 1;
    XrayBrandMatch matches[kXrayBrandCount];
    for (int m = 0; m < kXrayBrandCount; ++m) matches[m] = XrayMatchTemplate(found, lists[m]);
    // Using the chosen brand keeps the compiler from dropping the matching as dead code.
    benchmark::DoNotOptimize(XrayChooseBrand(matches, kXrayBrandCount));
  });
}
BENCHMARK(BM_XrayBrandMatchingStep)->Unit(benchmark::kMicrosecond);

// One sum variant over a 1080p-sized input, with the other variant timed in
// the same loop for the ratio.
template <typename Fn>
void SumPair(benchmark::State& state, size_t bytes, Fn plain, Fn neon) {
  // Times plain, NEON and copy one after the other in each iteration, so slow changes in machine
  // speed touch all three alike. Four clock readings bound the three spans without gaps.
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  double plain_seconds = 0.0, neon_seconds = 0.0, copy_seconds = 0.0;
  for (auto _ : state) {
    const auto a = Clock::now();
    benchmark::DoNotOptimize(plain());
    const auto b = Clock::now();
    benchmark::DoNotOptimize(neon());
    const auto c = Clock::now();
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    const auto d = Clock::now();
    plain_seconds += Seconds(a, b);
    neon_seconds += Seconds(b, c);
    copy_seconds += Seconds(c, d);
  }
  if (copy_seconds > 0.0 && plain_seconds > 0.0) {
    state.counters["neon_x_memcpy"] = neon_seconds / copy_seconds;
    // Below 1 means that NEON is faster: 1 ms against 4 ms gives 0.25.
    state.counters["neon_over_plain"] = neon_seconds / plain_seconds;
  }
}

void BM_XrayScreenSums(benchmark::State& state) {
  using namespace subfunc_xray;
  const int kind = static_cast<int>(state.range(0));
  std::mt19937 random(183);
  std::uniform_int_distribution<int> byte(0, 255);
  // 1920 x 1080 = 2,073,600 elements.
  const int32_t n = kWidth * kHeight;
  std::vector<uint8_t> bytes(static_cast<size_t>(2 * n));
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(byte(random));
  std::vector<int32_t> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
  for (size_t i = 0; i < a.size(); ++i) {
    // Values stay within 0 to 255, so even a sum over all of them is at most 528,768,000 and fits
    // in 32 bits.
    a[i] = byte(random);
    b[i] = byte(random);
  }
  switch (kind) {
    case 0:
      state.SetLabel("row moments (findUiBand)");
      // SumPair takes both variants as one type Fn, and two lambdas never share a type, so each is
      // wrapped in the same std::function. The call through the wrapper happens once per sum, not
      // per element.
      SumPair(state, bytes.size() / 2, std::function<int64_t()>([&] {
                return static_cast<int64_t>(XrayRowMomentsPlain(bytes.data(), n).squares);
              }),
              std::function<int64_t()>([&] {
                return static_cast<int64_t>(XrayRowMomentsNeon(bytes.data(), n).squares);
              }));
      break;
    case 1:
      state.SetLabel("column sum (findScaleMark)");
      // Four bytes for each int32_t element; the change cost below reads two such arrays, hence
      // eight.
      SumPair(state, a.size() * 4,
              std::function<int64_t()>([&] { return XraySumPlain(a.data(), n); }),
              std::function<int64_t()>([&] { return XraySumNeon(a.data(), n); }));
      break;
    case 2:
      state.SetLabel("change cost (detectScaleChange)");
      SumPair(state, a.size() * 8,
              std::function<int64_t()>([&] { return XrayChangeCostPlain(a.data(), b.data(), n); }),
              std::function<int64_t()>([&] { return XrayChangeCostNeon(a.data(), b.data(), n); }));
      break;
    default:
      state.SetLabel("dark count (Xray_Scan)");
      SumPair(state, bytes.size(),
              std::function<int64_t()>([&] { return XrayDarkCountPlain(bytes.data(), n); }),
              std::function<int64_t()>([&] { return XrayDarkCountNeon(bytes.data(), n); }));
      break;
  }
}
// DenseRange includes both ends, so there are four rows, and 3 reaches the default case.
BENCHMARK(BM_XrayScreenSums)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
