// Per-frame paths of the retail sub-functions, each beside reference work on
// the same bytes timed in the same loop:
// - painting 128 regions into a 512 x 512 mask, against a memset and a
//   memcpy of the mask (x_memset, x_memcpy);
// - one region-coverage frame with 128 regions, against one compare-count
//   pass over the mask (x_count_pass), a memcpy of the mask (x_memcpy) and
//   a walk of the whole mask per region (walk_over_frame: how much the
//   one-pass count saves);
// - one mask-to-polygon frame on 512 x 512 with 20 blobs, against the
//   contour search alone on the same mask (x_find_contours) and a memcpy
//   of the mask (x_memcpy).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "alg_module_log.h"
#include "polygon_utils.h"
#include "qvivs_alg_utils.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "qvivs_sdk.h"
#include "qvop_buffer.h"
#include "qvop_matrix.h"
#include "qvop_nnx_platform_config.h"
#include "records/qvivs_region_cfg.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvvis_pic_v2.h"
#include "subfunc_retail/subfunc_polygon.h"
#include "subfunc_retail/subfunc_region_percent.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSide = 512;
// The cast comes before the product, so the multiplication is done in size_t.
constexpr size_t kMaskBytes = static_cast<size_t>(kSide) * kSide;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The target must already be as large as the source. The two barriers make the copied bytes count
// as used, or the compiler could drop the copy and spoil the ratio.
void CopyMask(const std::vector<uint8_t>& from, std::vector<uint8_t>* to) {
  std::memcpy(to->data(), from.data(), from.size());
  benchmark::DoNotOptimize(to->data());
  benchmark::ClobberMemory();
}

// 128 overlapping octagons spread over the 1024 grid.
std::vector<RegionItem> BenchRegions() {
  std::vector<RegionItem> items(128);
  for (int i = 0; i < 128; ++i) {
    RegionItem& item = items[static_cast<size_t>(i)];
    item.region_id = i;
    item.point_num = 8;
    // Centres form 16 columns 56 apart and 8 rows 112 apart, closer than the octagons are wide
    // (180) and high (240), hence the overlap. The first one reaches x = 64 - 90 = -26 and y = 64
    // - 120 = -56, so negative points are part of the workload.
    const int cx = 64 + (i % 16) * 56, cy = 64 + (i / 16) * 112;
    const int dx[8] = {-60, 0, 60, 90, 60, 0, -60, -90};
    const int dy[8] = {-90, -120, -90, 0, 90, 120, 90, 0};
    for (int j = 0; j < 8; ++j) {
      item.points[j] = {static_cast<int16_t>(cx + dx[j]), static_cast<int16_t>(cy + dy[j])};
    }
  }
  return items;
}

void BM_FillPolygonMask128Regions(benchmark::State& state) {
  const std::vector<RegionItem> items = BenchRegions();
  std::vector<std::vector<MaskPoint>> polygons;
  for (const RegionItem& item : items) {
    std::vector<MaskPoint> points;
    for (int j = 0; j < item.point_num; ++j) {
      // Scales from the 1024 grid to the mask by halving. Every coordinate is even, so nothing is
      // rounded: -26 becomes -13 and 994 becomes 497. Doing it here keeps the scaling out of the
      // timed loop.
      points.push_back({static_cast<int16_t>(kSide * item.points[j].x / 1024),
                        static_cast<int16_t>(kSide * item.points[j].y / 1024)});
    }
    polygons.push_back(points);
  }
  std::vector<uint8_t> mask(kMaskBytes, 0), copy(kMaskBytes, 0);
  double fill = 0, set = 0, cpy = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (size_t i = 0; i < polygons.size(); ++i) {
      // Values run from 1 to 128, which fits in a byte and leaves 0 for pixels outside every
      // region.
      FillPolygonMask(polygons[i].data(), static_cast<int>(polygons[i].size()), kSide, kSide,
                      mask.data(), static_cast<uint8_t>(i + 1));
    }
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    // Serves two ends: it is the timed memset reference, and it clears the mask so that each
    // iteration paints onto an empty one.
    std::memset(mask.data(), 0, mask.size());
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    CopyMask(mask, &copy);
    const auto t3 = Clock::now();
    fill += Seconds(t0, t1);
    set += Seconds(t1, t2);
    cpy += Seconds(t2, t3);
  }
  state.counters["x_memset"] = fill / set;
  state.counters["x_memcpy"] = fill / cpy;
}
BENCHMARK(BM_FillPolygonMask128Regions);

void BM_RegionCoverageFrame128Regions(benchmark::State& state) {
  QVIVS_SDK_Init();
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_SILENT);
  subfunc_retail::SubfuncRegionPercent func;
  // The configured mask size has to agree with kSide, which sizes the label mask handed in below.
  func.ReadConfig(R"({"alg_params": {"mask_h": 512, "mask_w": 512}})");
  std::vector<RegionItem> items = BenchRegions();
  qvivs_region_cfg_t cfg{};
  cfg.region_item = items.data();
  cfg.region_num = 128;
  func.Control(9, &cfg);
  std::vector<uint8_t> labels(kMaskBytes), copy(kMaskBytes);
  // Marks a pixel with 1 when its hashed index is a multiple of three, which scatters the set
  // pixels. For p = 1 the shift gives 20737779, a multiple of three, so the label is 1.
  for (size_t p = 0; p < kMaskBytes; ++p) labels[p] = (p * 2654435761u >> 7) % 3 == 0 ? 1 : 0;
  // The region mask as the sub-function paints it, for the per-region walk.
  std::vector<uint8_t> regions(kMaskBytes, 0);
  for (int i = 0; i < 128; ++i) {
    MaskPoint points[8];
    for (int j = 0; j < 8; ++j) {
      points[j] = {static_cast<int16_t>(kSide * items[static_cast<size_t>(i)].points[j].x / 1024),
                   static_cast<int16_t>(kSide * items[static_cast<size_t>(i)].points[j].y / 1024)};
    }
    FillPolygonMask(points, 8, kSide, kSide, regions.data(), static_cast<uint8_t>(i + 1));
  }
  qvpipe_seg_mask_t mask{};
  mask.width = mask.height = mask.stride = kSide;
  mask.data = labels.data();
  qvpipe_output_os_t os{};
  os.mask = &mask;
  void* record = func.AllocOutputMem();
  qvpipe::OperatorDataMap input, output;
  input["seg.os_out"] = std::shared_ptr<void>(&os, [](void*) {});
  output["f.func_out"] = std::shared_ptr<void>(record, [](void*) {});
  double frame = 0, pass = 0, cpy = 0, walk = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    func.Process(input, output);
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    size_t count = 0;
    // The reference pass reads each label once and only compares and adds. Handing the count to
    // DoNotOptimize keeps the loop from being removed.
    for (size_t p = 0; p < kMaskBytes; ++p) count += labels[p] != 0 ? 1u : 0u;
    benchmark::DoNotOptimize(count);
    const auto t2 = Clock::now();
    CopyMask(labels, &copy);
    const auto t3 = Clock::now();
    // The walk visits 128 * 262144 = 33554432 pixels and would swamp the reported time. Pausing
    // keeps it out of that time, while w0 and w1 still measure it for walk_over_frame.
    state.PauseTiming();
    const auto w0 = Clock::now();
    for (int i = 0; i < 128; ++i) {
      uint32_t t = 0, c = 0;
      for (size_t p = 0; p < kMaskBytes; ++p) {
        // A pixel holds a single region number, so where octagons overlap it counts for just one
        // of them.
        if (regions[p] == i + 1) {
          ++t;
          c += labels[p] != 0 ? 1u : 0u;
        }
      }
      benchmark::DoNotOptimize(t);
      benchmark::DoNotOptimize(c);
    }
    const auto w1 = Clock::now();
    state.ResumeTiming();
    frame += Seconds(t0, t1);
    pass += Seconds(t1, t2);
    cpy += Seconds(t2, t3);
    walk += Seconds(w0, w1);
  }
  state.counters["x_count_pass"] = frame / pass;
  state.counters["x_memcpy"] = frame / cpy;
  state.counters["walk_over_frame"] = walk / frame;
  func.ReleaseOutputMem(record);
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_RegionCoverageFrame128Regions);

void BM_PolygonFrame20Blobs(benchmark::State& state) {
  QVIVS_SDK_Init();
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_SILENT);
  qvop_nnx_platform_config_t platform{};
  platform.size = sizeof(platform);
  platform.platform_type = 39;
  qvpipe_create_base_tag base{};
  base.platform_config_ptr = &platform;
  qvpipe_create_func_ocr_tag block{};
  block.base = &base;
  subfunc_retail::SubfuncPolygon func;
  // SkipWithError does not leave the function, so this path has to shut the SDK down and return by
  // itself.
  if (func.SetCreateParams(&block) != 0) {
    state.SkipWithError("create failed");
    QVIVS_SDK_DeInit();
    return;
  }
  std::vector<uint8_t> labels(kMaskBytes, 0), copy(kMaskBytes);
  for (int b = 0; b < 20; ++b) {
    // Four rows of five blobs. The last, b = 19, starts at row 380 and column 420 and ends by row
    // 459 and column 489, inside the 512 mask.
    const int top = 20 + (b / 5) * 120, left = 20 + (b % 5) * 100;
    for (int y = top; y < top + 80; ++y) {
      // Each blob loses one pixel of width every two rows, from 70 at the top to 70 - 39 = 31 at
      // the bottom, which gives it a slanted right edge. At least 30 columns and 40 rows stay
      // clear between neighbours, so the 20 blobs remain separate.
      for (int x = left; x < left + 70 - (y - top) / 2; ++x)
        labels[static_cast<size_t>(y * kSide + x)] = 1;
    }
  }
  qvpipe_seg_mask_t mask{};
  mask.width = mask.height = mask.stride = kSide;
  mask.data = labels.data();
  qvpipe_output_os_t os{};
  os.mask = &mask;
  qvvis_pic_v2_t picture{};
  // The picture is larger than the mask and has another aspect ratio, so the two axes differ in
  // scale: 3.75 across and about 2.11 down.
  picture.width = 1920;
  picture.height = 1080;
  void* record = func.AllocOutputMem();
  qvpipe::OperatorDataMap input, output;
  input["seg.os_out"] = std::shared_ptr<void>(&os, [](void*) {});
  input["src.frame"] = std::shared_ptr<void>(&picture, [](void*) {});
  output["p.func_out"] = std::shared_ptr<void>(record, [](void*) {});
  // The contour search alone, on its own handle and buffer.
  qvivs_alg_utils_create_param_tag prm{};
  prm.platform_config = &platform;
  void* utils = nullptr;
  QVIVS_ALG_Utils_Create(&utils, &prm);
  qvop_buffer_t buffer = nullptr;
  QVOP_Buffer_Create(&buffer, 32 * 1024, nullptr, nullptr, 0);
  qvop_matrix_t matrix = nullptr;
  QVOP_Matrix_Create(&matrix, kSide, kSide, 0, QVOP_MATRIX_8UC1, nullptr, nullptr, 0);
  QVOP_Matrix_Write(matrix);
  // One copy for all rows is right only while the matrix keeps its rows 512 bytes apart, without
  // padding.
  std::memcpy(QVOP_Matrix_Ptr2(matrix, nullptr), labels.data(), kMaskBytes);
  qvivs_alg_utils_find_contours_param_tag search{};
  search.mode = 0;
  search.method = 2;
  double frame = 0, find = 0, cpy = 0;
  int objects = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    func.Process(input, output);
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    // A fresh zeroed result for each search, so nothing carries over from the previous iteration.
    // Clearing it falls inside the timed span.
    qvivs_alg_utils_find_contours_result_tag found{};
    QVIVS_ALG_Utils_FindContours(utils, matrix, buffer, &search, &found);
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    CopyMask(labels, &copy);
    const auto t3 = Clock::now();
    frame += Seconds(t0, t1);
    find += Seconds(t1, t2);
    cpy += Seconds(t2, t3);
    // Read after t3, so it adds nothing to the three sums. The counter reports the value of the
    // last frame.
    objects = static_cast<qvpipe_output_func_ocr_t*>(record)->obj_num;
  }
  state.counters["objects"] = objects;
  state.counters["x_find_contours"] = frame / find;
  state.counters["x_memcpy"] = frame / cpy;
  // Everything obtained from the libraries is given back before the SDK is shut down.
  QVOP_Matrix_Destroy(matrix);
  QVOP_Buffer_Destroy(buffer);
  QVIVS_ALG_Utils_Destroy(utils);
  func.ReleaseOutputMem(record);
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_PolygonFrame20Blobs);

}  // namespace
