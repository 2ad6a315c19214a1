// The ROI steps' per-frame paths against a memcpy of the same bytes: the
// overlap and centre filters over 256 objects and 32 regions (each
// iteration restores the 64 KiB of objects first, so the memcpy run is the
// restore alone), and the channel scheduler over 16 channels for 10 000
// frames.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "business_steps/biz_roi_filter.h"
#include "business_steps/biz_skip_frame.h"

namespace {

// Times two kinds of per-frame work. For the filter, RoiBenchFrame keeps an untouched copy of the
// objects, and each round restores them, refills the step's regions and then filters the record in
// place. For the scheduler, each round feeds a new step a stream of single-record frames from
// interleaved channels. Each has a memcpy run that reports the same number of bytes.
constexpr int kObjects = 256;
constexpr int kRegions = 32;
constexpr int kChannels = 16;
constexpr int kFrames = 10000;

struct RoiBenchFrame {
  std::vector<qvpipe_od_object_t> pristine;
  std::vector<qvpipe_od_object_t> objects;
  std::vector<qvpipe_point_s16_t> points;
  qvpipe_output_od_t record{};

  RoiBenchFrame() : pristine(kObjects), objects(kObjects), points(kObjects * 4) {
    std::mt19937 rng(7);
    for (int i = 0; i < kObjects; ++i) {
      qvpipe_od_object_t& o = pristine[static_cast<size_t>(i)];
      o = qvpipe_od_object_t{};
      const int16_t x = static_cast<int16_t>(rng() % 1800);
      const int16_t y = static_cast<int16_t>(rng() % 1000);
      o.rect = qvpipe_rect_s16_t{x, y, static_cast<int16_t>(x + 40 + rng() % 80),
                                 static_cast<int16_t>(y + 40 + rng() % 60)};
      // Points into the points vector, which must keep its size; Restore copies these pointers
      // along with the objects.
      o.points = &points[static_cast<size_t>(i) * 4];
    }
    record.struct_type = QVPIPE_STRUCT_TYPE_OD;
    record.objects = objects.data();
  }
  void Restore() {
    std::memcpy(objects.data(), pristine.data(), sizeof(qvpipe_od_object_t) * kObjects);
    // The filter may lower the count, so it is reset together with the objects.
    record.num = kObjects;
  }
  void Regions(BizRoiRegionFold& step) {
    std::vector<std::vector<item_point_f_t>>& polygons = step.roi_points[0];
    // Runs parallel to polygons: box n must be the bounds of polygon n, so add to both or neither.
    std::vector<BizRoiRegionBox>& boxes = step.roi_boxes[0];
    polygons.clear();
    boxes.clear();
    for (int n = 0; n < kRegions; ++n) {
      // Regions sit on a grid of 8 columns and 4 rows with cells of 240 x 270, which spans 1920 x
      // 1080. Region 9 starts at (240, 270).
      const int16_t x = static_cast<int16_t>((n % 8) * 240);
      const int16_t y = static_cast<int16_t>((n / 8) * 270);
      std::vector<item_point_f_t> polygon;
      for (int k = 0; k < 8; ++k) {
        // Points 0 to 3 go right along the top at offsets 0, 60, 120 and 180; points 4 to 7 come
        // back along the bottom, 200 lower, at 180, 120, 60 and 0. This closes the outline without
        // crossing and matches the box pushed below.
        polygon.push_back(item_point_f_t{static_cast<float>(x + (k < 4 ? k : 7 - k) * 60),
                                         static_cast<float>(y + (k < 4 ? 0 : 200))});
      }
      polygons.push_back(polygon);
      boxes.push_back(
          BizRoiRegionBox{x, y, static_cast<int16_t>(x + 180), static_cast<int16_t>(y + 200)});
    }
  }
};

void BM_RoiFilter(benchmark::State& state, int32_t mode) {
  RoiBenchFrame frame;
  BizROIFILTER step;
  step.roi_mode = mode;
  step.iou_thresh = 10;
  std::vector<void*> outputs{&frame.record};
  for (auto _ : state) {
    frame.Restore();
    // Rebuilding the polygons allocates memory inside the timed loop, a cost that
    // BM_RoiFilterMemcpy does not have.
    frame.Regions(step);
    step.PostProcessWithQvpipe(outputs);
    benchmark::DoNotOptimize(frame.record.num);
  }
  state.SetBytesProcessed(state.iterations() * kObjects *
                          static_cast<int64_t>(sizeof(qvpipe_od_object_t)));
}
BENCHMARK_CAPTURE(BM_RoiFilter, overlap, 1);
BENCHMARK_CAPTURE(BM_RoiFilter, centre, 0);

void BM_RoiFilterMemcpy(benchmark::State& state) {
  RoiBenchFrame frame;
  for (auto _ : state) {
    frame.Restore();
    benchmark::DoNotOptimize(frame.objects.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kObjects *
                          static_cast<int64_t>(sizeof(qvpipe_od_object_t)));
}
BENCHMARK(BM_RoiFilterMemcpy);

void BM_SkipFrameScheduler(benchmark::State& state) {
  for (auto _ : state) {
    // A new step in each round starts the schedule afresh, so no channel state carries over.
    BizSKIPFRAME step;
    step.mode = 2;
    // Built from the step's default interval; a different interval has to be set before this line.
    step.scheduler = std::make_shared<ProcessScheduler>(step.interval);
    int64_t kept = 0;
    for (int f = 0; f < kFrames; ++f) {
      // Built anew for each frame because the step may empty the list; its allocation is timed
      // too.
      std::vector<item_in_t> items(1);
      items[0].image.image_info.camera_id = f % kChannels;
      // The index counts over all channels, so camera 3 sees frames 3, 19, 35 and so on, 625 in
      // all.
      items[0].image.image_info.frame_index = f;
      step.PreProcess(items);
      kept += static_cast<int64_t>(items.size());
    }
    benchmark::DoNotOptimize(kept);
  }
  state.SetBytesProcessed(state.iterations() * kFrames * static_cast<int64_t>(sizeof(item_in_t)));
}
BENCHMARK(BM_SkipFrameScheduler);

void BM_SkipFrameMemcpy(benchmark::State& state) {
  std::vector<item_in_t> from(1);
  // Raw bytes, because a record holds strings and vectors and must not be overwritten bytewise;
  // the copy is never used as a record.
  std::vector<unsigned char> to(sizeof(item_in_t));
  for (auto _ : state) {
    for (int f = 0; f < kFrames; ++f) {
      std::memcpy(to.data(), &from[0], sizeof(item_in_t));
      // Inside the inner loop, so the compiler cannot merge the 10 000 identical copies into one.
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(state.iterations() * kFrames * static_cast<int64_t>(sizeof(item_in_t)));
}
BENCHMARK(BM_SkipFrameMemcpy);

}  // namespace
