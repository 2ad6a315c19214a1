// The U-Net quadrilateral step's PostProcess on a batch of 16 probability
// maps and the region mask filter on 500 detections against 8 regions of 16
// points, each beside a memcpy of the bytes it reads.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "business_steps/biz_region_mask_filter.h"
#include "business_steps/biz_unet_coord.h"
#include "control_actions/control_action_manager.h"
#include "qvivs_sdk.h"

namespace {

// Times two detection steps by calling their PostProcess directly on hand-built entries. The U-Net
// case feeds synthetic probability maps with one bright shape each, and the region case feeds
// random boxes and a ring of small polygons handed over through a control panel. Both put the
// entries back to their starting state in every round, within the timed part, so that no round
// works on the results of the one before. A memcpy case, run once for each of the two byte counts,
// gives the reference throughput.
constexpr int kMaps = 16;
constexpr int kMapSide = 128;
constexpr size_t kMapFloats = kMapSide * kMapSide;

// Map i: a filled quadrilateral whose corners move with i, on noise.
std::vector<std::vector<float>> BenchMaps() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> noise(0.0f, 0.45f);
  std::vector<std::vector<float>> maps(kMaps, std::vector<float>(kMapFloats));
  for (int i = 0; i < kMaps; ++i) {
    const int left = 10 + i;
    const int right = 110 - i;
    for (int y = 0; y < kMapSide; ++y) {
      for (int x = 0; x < kMapSide; ++x) {
        // The left edge slants by one column every four rows, which makes the shape a true
        // quadrilateral and not an upright box. In map 0 it runs from x = 10 at row 20 to x = 30
        // at row 100, with the right edge fixed at 110. Noise stays below 0.45 and the inside is
        // 0.9, so a threshold between the two separates them.
        const bool inside = y >= 20 && y <= 100 && x >= left + (y - 20) / 4 && x <= right;
        maps[static_cast<size_t>(i)][static_cast<size_t>(y * kMapSide + x)] =
            inside ? 0.9f : noise(rng);
      }
    }
  }
  return maps;
}

void BM_UnetCoordPostProcess16(benchmark::State& state) {
  QVIVS_SDK_Init();
  {
    // The inner block ends the life of the step, the records and the buffers before
    // QVIVS_SDK_DeInit runs.
    BizUNETCOORD step;
    const std::vector<std::vector<float>> maps = BenchMaps();
    std::vector<item_in_t> items(kMaps);
    std::vector<item_alg_t> entries(kMaps);
    std::vector<std::shared_ptr<float>> buffers;
    for (int i = 0; i < kMaps; ++i) {
      // Counting both corners the box is 512 pixels a side, four times the side of the map.
      items[static_cast<size_t>(i)].rect = qvivs_image_rect_t{{100, 100}, {611, 611}};
      items[static_cast<size_t>(i)].frame.width = 1920;
      items[static_cast<size_t>(i)].frame.height = 1080;
      // Entries hold plain pointers into items, so items must not be resized after this point.
      entries[static_cast<size_t>(i)].item = &items[static_cast<size_t>(i)];
      entries[static_cast<size_t>(i)].od_result = std::make_shared<item_od_out_t>();
      // The array deleter is required: a shared_ptr<float> would otherwise release the array with
      // plain delete.
      buffers.emplace_back(new float[kMapFloats], std::default_delete<float[]>());
    }
    for (int i = 0; i < kMaps; ++i) {
      std::memcpy(buffers[static_cast<size_t>(i)].get(), maps[static_cast<size_t>(i)].data(),
                  kMapFloats * sizeof(float));
    }
    // The step only reads the maps: each round hands the same arrays back.
    for (auto _ : state) {
      for (int i = 0; i < kMaps; ++i) {
        item_od_out_t& out = *entries[static_cast<size_t>(i)].od_result;
        out.objs.clear();
        // Only the shared pointer is copied here, not the 16384 floats, so the refill costs little
        // beside the step.
        out.feats.assign(1, item_feat_t{1, kMapSide, kMapSide, buffers[static_cast<size_t>(i)]});
      }
      benchmark::DoNotOptimize(step.PostProcess(entries));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMaps *
                            static_cast<int64_t>(kMapFloats * sizeof(float)));
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_UnetCoordPostProcess16)->Unit(benchmark::kMicrosecond);

void BM_RegionMaskFilter500x8(benchmark::State& state) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> coordinate(0, 1800);
  std::vector<item_od_obj_t> boxes(500);
  for (auto& o : boxes) {
    std::memset(&o, 0, sizeof(o));
    const int x = coordinate(rng);
    // With x up to 1800 and y up to 999, the 40 x 30 boxes end at 1840 and 1029 at most, inside
    // the 1920 x 1080 picture.
    const int y = coordinate(rng) % 1000;
    o.rect = qvivs_image_rect_t{{static_cast<int16_t>(x), static_cast<int16_t>(y)},
                                {static_cast<int16_t>(x + 40), static_cast<int16_t>(y + 30)}};
  }
  // Eight 16-gons, small enough that most centres go through every region.
  std::vector<RegionItem> regions(8);
  for (size_t r = 0; r < regions.size(); ++r) {
    std::memset(&regions[r], 0, sizeof(RegionItem));
    regions[r].enable = 1;
    regions[r].region_type = 2;
    regions[r].point_num = 16;
    // Centres lie 128 apart from 64 to 960 and the radius is 40, so neighbours stay 48 apart and
    // no two regions overlap. Region 0 spans x from 24 to 104, and its first point, at angle 0, is
    // (104, 512).
    const double cx = 64.0 + 128.0 * static_cast<double>(r);
    for (int p = 0; p < 16; ++p) {
      const double angle = 2.0 * 3.14159265358979 * p / 16.0;
      regions[r].points[p].x = static_cast<int16_t>(cx + 40.0 * std::cos(angle));
      regions[r].points[p].y = static_cast<int16_t>(512.0 + 40.0 * std::sin(angle));
    }
  }
  ControlActionManager panel;
  qvivs_region_cfg_t list{};
  // The list only points at the vector's storage, so regions must have its final size before this
  // line.
  list.region_item = regions.data();
  list.region_num = static_cast<int32_t>(regions.size());
  panel.Set(9, &list);
  BizREGIONMASKFILTER step;
  std::vector<item_in_t> items(1);
  items[0].control_panel = &panel;
  items[0].image.image_info.width = 1920;
  items[0].image.image_info.height = 1080;
  std::vector<item_alg_t> entries(1);
  entries[0].item = &items[0];
  entries[0].od_result = std::make_shared<item_od_out_t>();
  for (auto _ : state) {
    // The filter works on this list, so all 500 boxes are put back first; the copy counts towards
    // the measured time.
    entries[0].od_result->objs = boxes;
    benchmark::DoNotOptimize(step.PostProcess(entries));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(boxes.size() * sizeof(item_od_obj_t)));
}
BENCHMARK(BM_RegionMaskFilter500x8)->Unit(benchmark::kMicrosecond);

// The reference: a memcpy of the bytes each case above reads.
void BM_MemcpyUnetBytes(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> from(bytes, 1);
  std::vector<uint8_t> to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
// The first size is 16 * 16384 * 4 = 1048576 bytes. The second repeats the box count of
// BM_RegionMaskFilter500x8 as a literal, so the two must be changed together.
BENCHMARK(BM_MemcpyUnetBytes)
    ->Arg(kMaps* kMapFloats * sizeof(float))
    ->Arg(500 * sizeof(item_od_obj_t))
    ->Unit(benchmark::kMicrosecond);

}  // namespace
