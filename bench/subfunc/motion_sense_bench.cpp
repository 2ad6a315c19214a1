// Per-frame flow sampling of the motion sense, beside a memcpy of the same
// flow field timed in the same loop (x_memcpy = sampling time / copy time):
// 10 octagonal regions over a 1920 x 1080 two-plane field, stride 8. The
// rescaling of a 480 x 270 field to 1080p (one frame of the sub-function
// without detections) beside a memcpy of the 1080p destination. One
// tracker step with eight drifting objects and the smoothed objects read
// after it, beside a memcpy of the frame's detection records.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "alg_module_log.h"
#include "qvivs_sdk.h"
#include "records/qvivs_text_records.h"
#include "records/qvpipe_per_frame_info.h"
#include "records/qvvis_pic_v2.h"
#include "subfunc_motion_sense/motion_polygon.h"
#include "subfunc_motion_sense/motion_tracker.h"
#include "subfunc_motion_sense/subfunc_motion_sense.h"

namespace {

using MotionClock = std::chrono::steady_clock;
constexpr int kFieldW = 1920;
constexpr int kFieldH = 1080;

double MotionSeconds(MotionClock::time_point from, MotionClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Builds two rows of five octagons. Centres are 380 px apart in x and 540 px in y, more than the
// 360 x 480 px extent of a shape, so none overlap. Region 7 is centred at (960, 810), and all
// vertices stay within x = 20..1900 and y = 30..1050, inside the field.
std::vector<qvivs_image_region_t> MotionBenchRegions() {
  std::vector<qvivs_image_region_t> regions(10);
  // dx[j] and dy[j] belong together and walk round the outline in order; changing one table alone
  // would distort the polygon.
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
  // Two planes of 1920 x 1080 floats, 4147200 values.
  const size_t count = static_cast<size_t>(2) * kFieldW * kFieldH;
  std::vector<float> field(count), copy(count);
  // Values repeat from -3 to 3 in whole steps, so the field holds both signs and zeros.
  for (size_t i = 0; i < count; ++i) field[i] = static_cast<float>(i % 7) - 3.0f;
  std::vector<subfunc_motion_sense::qvivs_point_f32_t> points;
  // Far more room than a region needs: 360 x 480 px at stride 8 has at most about 46 * 61 = 2806
  // grid points. As clear() keeps the capacity, growing the vector does not enter the measured
  // time.
  points.reserve(1 << 16);
  double sample = 0, cpy = 0;
  size_t taken = 0;
  for (auto _ : state) {
    const auto t0 = MotionClock::now();
    // Reset in every iteration, so the "samples" counter is the total for one pass over the ten
    // regions, not for the whole run.
    taken = 0;
    for (const qvivs_image_region_t& region : regions) {
      points.clear();
      // The height comes before the width in this call, unlike the usual order; swapping them
      // would still compile.
      subfunc_motion_sense::PolygonProcessor::getFlowOffsetInRegion(region, 8, kFieldH, kFieldW,
                                                                    field.data(), points);
      taken += points.size();
      benchmark::DoNotOptimize(points.data());
    }
    benchmark::ClobberMemory();
    const auto t1 = MotionClock::now();
    // Copies the entire field, although the sampling visits only points on the stride grid within
    // the regions, so a ratio below 1 is possible.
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

void BM_MotionResizeFlowField(benchmark::State& state) {
  QVIVS_SDK_Init();
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_SILENT);
  {
    // The enclosing block makes sure that the sub-function is destroyed before QVIVS_SDK_DeInit
    // runs.
    subfunc_motion_sense::SubfuncMotionSense func;
    qvop_nnx_platform_config_t platform{};
    platform.size = QVOP_NNX_PLATFORM_CONFIG_SIZE;
    qvpipe_create_base_tag base{};
    base.platform_config_ptr = &platform;
    qvpipe_create_func_ocr_tag block{};
    block.base = &base;
    // The parameters form a chain from block to base to platform and are set before the output
    // record is allocated.
    func.SetCreateParams(&block);
    auto* record = static_cast<qvpipe_output_od_t*>(func.AllocOutputMem());
    constexpr int kSmallW = 480, kSmallH = 270;
    std::vector<float> small(size_t{2} * kSmallW * kSmallH, 1.0f);
    // The data is 480 x 270 but the image size is 1920 x 1080, a factor of 4 on each axis, so the
    // enlarged field has 16 times as many values.
    qvpipe_flow_field_t field{};
    field.data = small.data();
    field.flow_width = kSmallW;
    field.flow_height = kSmallH;
    field.img_width = kFieldW;
    field.img_height = kFieldH;
    qvpipe_attr_custom_t attr{};
    attr.struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
    attr.label = QVPIPE_ATTR_LABEL_FLOW_FIELD;
    attr.payload = &field;
    // The flow field is reached through four links: the output record points to entry, entry to
    // attrs, attrs to attr, and attr.payload to field. The raw pointers need all of these locals
    // to live through the loop.
    void* attrs[1] = {&attr};
    qvpipe_oc_object_t entry{};
    entry.attr_array = attrs;
    entry.attr_num = 1;
    qvpipe_output_oc_t flow{};
    flow.meta_attr = &entry;
    flow.obj_num = 1;
    qvvis_pic_v2_t picture{};
    picture.width = kFieldW;
    picture.height = kFieldH;
    qvivs_extra_scene_tag scene{};
    scene.scene_type = 39;
    scene.scene_sub_type = 2;
    qvpipe_per_frame_info_t info{};
    info.pSceneType = &scene;
    auto keep = [](void* p) { return std::shared_ptr<void>(p, [](void*) {}); };
    qvpipe::OperatorDataMap input{
        {"c.frame", keep(&picture)}, {"c.per_frame_info", keep(&info)}, {"f.oc_out", keep(&flow)}};
    qvpipe::OperatorDataMap output{{"o.od_out", keep(record)}};
    const size_t count = static_cast<size_t>(2) * kFieldW * kFieldH;
    // Sized like the enlarged field, not the small input, so the copy writes as many floats as a
    // full 1080p result.
    std::vector<float> from(count, 1.0f), copy(count);
    double resize = 0, cpy = 0;
    int failed = 0;
    for (auto _ : state) {
      const auto t0 = MotionClock::now();
      // Counts calls that return nonzero. The ratio describes the resize only if the "failed"
      // counter stays at 0.
      failed += func.Process(input, output) != 0;
      benchmark::ClobberMemory();
      const auto t1 = MotionClock::now();
      std::memcpy(copy.data(), from.data(), count * sizeof(float));
      benchmark::DoNotOptimize(copy.data());
      benchmark::ClobberMemory();
      const auto t2 = MotionClock::now();
      resize += MotionSeconds(t0, t1);
      cpy += MotionSeconds(t1, t2);
    }
    state.counters["failed"] = failed;
    state.counters["x_memcpy"] = resize / cpy;
    // The record has to go back while func still exists, so this stands inside the block. The
    // output map still holds the pointer, but its deleter does nothing.
    func.ReleaseOutputMem(record);
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_MotionResizeFlowField)->Unit(benchmark::kMillisecond);

void BM_MotionTrackerStep8Objects(benchmark::State& state) {
  constexpr int kObjects = 8;
  // One tracker serves all iterations, so it carries its state from frame to frame and the average
  // covers a running sequence, not repeated first frames.
  subfunc_motion_sense::MotionTracker tracker;
  std::vector<qvpipe_od_object_t> detections(kObjects), copy(kObjects);
  int64_t frame = 0;
  double step = 0, cpy = 0;
  size_t reported = 0;
  for (auto _ : state) {
    // Each object drifts 2 px a frame over its own strip of the picture.
    const int shift = static_cast<int>(frame % 400) * 2;
    // The shift grows from 0 to 798 and then returns to 0 every 400 frames, when all objects jump
    // back at once. This keeps right edges at or below 898 + 120 = 1018. Strips are 130 px apart
    // and boxes 100 px high, which leaves 30 px between objects; the lowest ends at y = 1030.
    for (int i = 0; i < kObjects; ++i) {
      const auto left = static_cast<int16_t>(100 + shift);
      const auto top = static_cast<int16_t>(20 + i * 130);
      detections[static_cast<size_t>(i)].rect = {left, top, static_cast<int16_t>(left + 120),
                                                 static_cast<int16_t>(top + 100)};
    }
    const auto t0 = MotionClock::now();
    // The increment comes first, so the tracker sees frame numbers from 1 upwards without a gap,
    // while the shift was computed from the earlier value: frame 1 has shift 0.
    tracker.update(detections, ++frame);
    // Read after update, so the objects reflect the current frame. Building this vector falls
    // within the timed step, but freeing it happens at the end of the iteration, after t2.
    const std::vector<qvpipe_od_object_t> objects = tracker.getSmoothedObjects();
    reported = objects.size();
    benchmark::DoNotOptimize(objects.data());
    benchmark::ClobberMemory();
    const auto t1 = MotionClock::now();
    std::memcpy(copy.data(), detections.data(), kObjects * sizeof(qvpipe_od_object_t));
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    const auto t2 = MotionClock::now();
    step += MotionSeconds(t0, t1);
    cpy += MotionSeconds(t1, t2);
  }
  // Holds the count from the last iteration only, to be compared with the eight objects fed in.
  state.counters["reported"] = static_cast<double>(reported);
  state.counters["x_memcpy"] = step / cpy;
}
BENCHMARK(BM_MotionTrackerStep8Objects);

}  // namespace
