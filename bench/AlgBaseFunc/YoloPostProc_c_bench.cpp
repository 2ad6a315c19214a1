// YOLO post-processing: the kernel on a 640x640 YoloV5 head (32F, Q12,
// 16S; sparse and dense) beside a plain objectness scan; box selection:
// single-object suppression of a sparse (50) and a
// dense (5 000, a 640x640 detector's crowded frame) candidate set, with
// axis-aligned and rotated boxes; rotated and quadrilateral IoU per pair
// beside the axis-aligned IoU over the same pairs. Each beside a memcpy of
// the candidate bytes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "algutils/YoloPostProc_c.h"
#include "algutils/YoloRotatedBox_c.h"
#include "algutils_bench_fixture.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_detect.h"

namespace yolo_post_proc_bench {

using algutils::yolo_candidate;

// Boxes of 8..64 pixels spread over a 640x640 input, scores in (0, 1),
// angles 0..179 for the rotated case.
std::vector<yolo_candidate> MakeCandidates(int count, std::vector<float>& slots) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(0, 640), size(8, 64), score(0.05f, 1.0f);
  std::uniform_int_distribution<int> angle(0, 179);
  // One score slot per candidate. The candidates keep raw pointers into this vector, so the caller
  // must keep it alive and must not resize it while the list is in use.
  slots.assign(static_cast<size_t>(count), 0.0f);
  std::vector<yolo_candidate> list(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    yolo_candidate& c = list[static_cast<size_t>(i)];
    c = yolo_candidate{};
    c.vals[0] = pos(rng);
    c.vals[1] = pos(rng);
    // The angle is drawn for the axis-aligned case too, so both variants get identical candidates
    // and differ only in the bins and type passed to the suppression.
    c.vals[2] = static_cast<float>(angle(rng));
    c.vals[4] = size(rng);
    c.vals[5] = size(rng);
    c.score = score(rng);
    c.class_id = 0;
    c.class_scores = &slots[static_cast<size_t>(i)];
  }
  return list;
}

void BM_SuppressSingle(benchmark::State& state, bool rotated) {
  const int count = static_cast<int>(state.range(0));
  std::vector<float> slots;
  const std::vector<yolo_candidate> original = MakeCandidates(count, slots);
  std::vector<yolo_candidate> work = original;
  // Four floats per candidate, allocated once here so that the timed body does no allocation of
  // its own.
  std::vector<float> rects(static_cast<size_t>(4 * count));
  const size_t bytes = sizeof(yolo_candidate) * static_cast<size_t>(count);
  const int bins = rotated ? algutils::yolo::kAngleBins : 0;
  const int proc =
      rotated ? QVIVS_ALG_UTILS_YOLOPOST_YoloV5_Rot180 : QVIVS_ALG_UTILS_YOLOPOST_YoloV5;
  qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
    // The suppression works on the list in place, so each iteration starts again from the
    // untouched candidates; otherwise later iterations would time an already processed list. The
    // copy is therefore part of the measured time. It also copies the class_scores pointers, so
    // both lists refer to the same slots.
    std::memcpy(work.data(), original.data(), bytes);
    algutils::yolo::SuppressSingle(work.data(), count, nullptr, 1, 0.45f, bins, proc, rects.data());
    benchmark::DoNotOptimize(work.data());
  });
}
BENCHMARK_CAPTURE(BM_SuppressSingle, axis, false)->Arg(50)->Arg(5000);
BENCHMARK_CAPTURE(BM_SuppressSingle, rotated, true)->Arg(50)->Arg(5000);

// Pairs that overlap: each box against a neighbour shifted by a few pixels.
enum class PairKind { kAxis, kRotated, kQuad };

// Times the overlap of 4096 prepared pairs. Every kind makes the same random draws in the same
// order, so the three variants start from the same centres, sizes and angles, and only the box
// form and the arguments to CandidateOverlap differ.
void BM_PairIoU(benchmark::State& state, PairKind kind) {
  constexpr int kPairs = 4096;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> pos(0, 640), size(8, 64), shift(-6, 6);
  std::uniform_int_distribution<int> angle(0, 179);
  std::vector<yolo_candidate> a(kPairs), b(kPairs);
  for (int i = 0; i < kPairs; ++i) {
    yolo_candidate& p = a[static_cast<size_t>(i)];
    yolo_candidate& q = b[static_cast<size_t>(i)];
    p = yolo_candidate{};
    p.vals[0] = pos(rng);
    p.vals[1] = pos(rng);
    p.vals[2] = static_cast<float>(angle(rng));
    p.vals[4] = size(rng);
    p.vals[5] = size(rng);
    q = p;
    // The shift stays within 6 pixels while sides are at least 8, so the pairs overlap when taken
    // as axis-aligned. In the extreme, two 8x8 boxes moved by 6 in both directions share 2x2
    // pixels, an IoU of 4 / 124.
    q.vals[0] += shift(rng);
    q.vals[1] += shift(rng);
    q.vals[2] = static_cast<float>(angle(rng));
    if (kind == PairKind::kQuad) {
      // Rotated rectangles as quadrilaterals.
      for (yolo_candidate* c : {&p, &q}) {
        // The box is copied out first because the corner loop overwrites vals[0] to vals[7],
        // including the centre, size and angle it is computed from.
        const algutils::yolo::RotatedBox box{c->vals[0], c->vals[1], c->vals[4], c->vals[5],
                                             c->vals[2]};
        const float rad = box.angle * 3.1415927f / 180.0f;
        const float cs = std::cos(rad), sn = std::sin(rad);
        // The signs go round the rectangle, so consecutive corners share an edge; another order
        // could make the quadrilateral cross itself.
        const float sg[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int k = 0; k < 4; ++k) {
          const float u = sg[k][0] * box.w / 2, v = sg[k][1] * box.h / 2;
          // Rotates the corner offset and adds the centre. For a 40x20 box at (100, 100) turned by
          // 90 degrees, the first corner has u = -20, v = -10 and lands at (110, 80).
          c->vals[2 * k] = box.cx + u * cs - v * sn;
          c->vals[2 * k + 1] = box.cy + u * sn + v * cs;
        }
      }
    }
  }
  const int bins = kind == PairKind::kRotated ? algutils::yolo::kAngleBins : 0;
  const int proc = kind == PairKind::kQuad ? QVIVS_ALG_UTILS_YOLOPOST_Yolo_Poly
                                           : QVIVS_ALG_UTILS_YOLOPOST_YoloV5;
  const size_t bytes = 2 * sizeof(yolo_candidate) * kPairs;
  qv_bench::RunAgainstMemcpy(state, bytes, 0, bytes, [&] {
    // Adding up the overlaps and passing on the sum keeps the compiler from dropping calls whose
    // results are otherwise unused.
    float sum = 0;
    for (int i = 0; i < kPairs; ++i)
      sum += algutils::yolo::CandidateOverlap(a[static_cast<size_t>(i)], b[static_cast<size_t>(i)],
                                              bins, proc);
    benchmark::DoNotOptimize(sum);
  });
  // Reports a rate per pair rather than per pass over all 4096 pairs, so the three kinds can be
  // compared directly.
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK_CAPTURE(BM_PairIoU, axis_peer, PairKind::kAxis);
BENCHMARK_CAPTURE(BM_PairIoU, rotated, PairKind::kRotated);
BENCHMARK_CAPTURE(BM_PairIoU, quad, PairKind::kQuad);

}  // namespace yolo_post_proc_bench

// ---- The kernel on a 640x640 YoloV5 head -------------------------------------

namespace yolo_head_bench {

// Cells per side of each layer; on a 640 pixel input these are cells of 8, 16 and 32 pixels. Layer
// order must match the anchor rows given to the post-processing call.
constexpr int kGrids[3] = {80, 40, 20};
constexpr int kAnchors = 3;
constexpr int kChannels = 85;  // 4 box, objectness, 80 classes

// Writes `value` as the layer's element (32F, Q12 or 16S with Q 8).
void Put(uint8_t* p, int type, float value) {
  if (type == QVOP_MATRIX_32F) {
    std::memcpy(p, &value, 4);
  } else if (type == QVOP_MATRIX_32S_Q12) {
    // 12 fraction bits: -8 becomes -32768 and 3 becomes 12288. The cast truncates toward zero,
    // which loses nothing for the whole numbers written here.
    const int32_t raw = static_cast<int32_t>(value * 4096);
    std::memcpy(p, &raw, 4);
  } else {
    // Every other type lands here, so it must have 2-byte elements with 8 fraction bits. 4 becomes
    // 1024; values must stay below 128 in size to fit 16 bits.
    const int16_t raw = static_cast<int16_t>(value * 256);
    std::memcpy(p, &raw, 2);
  }
}

// The head's three NCHW layers, objectness -8 except `hits` positions
// spread over all layers and anchors.
struct Head {
  // Held by pointer because Tensor can be neither copied nor moved, which a growing vector of
  // plain Tensor objects would need.
  std::vector<std::unique_ptr<algutils_bench::Tensor>> layers;
  size_t bytes = 0;
  Head(int type, int hits) {
    std::mt19937 rng(3);
    for (int grid : kGrids) {
      layers.push_back(std::make_unique<algutils_bench::Tensor>(
          std::vector<int>{1, kAnchors * kChannels, grid, grid}, type));
      bytes += layers.back()->bytes();
    }
    const int e = QVOP_Matrix_TypeElementSize(type);
    for (auto& t : layers) {
      uint8_t* data = t->data<uint8_t>();
      const size_t n = t->bytes() / static_cast<size_t>(e);
      // The background goes into every channel, boxes and classes included. A sigmoid turns -8
      // into about 0.0003, far below the 0.25 threshold used by the benchmarks.
      for (size_t i = 0; i < n; ++i) Put(data + i * static_cast<size_t>(e), type, -8.0f);
    }
    // Hits may fall on the same position, so `hits` is an upper bound on distinct ones. Layers are
    // drawn evenly: of 5000 hits about 1667 go to the 20x20 layer, which has only 1200 anchor
    // positions.
    for (int h = 0; h < hits; ++h) {
      const int l = static_cast<int>(rng() % 3);
      const int grid = kGrids[l];
      const int a = static_cast<int>(rng() % kAnchors);
      const int r = static_cast<int>(rng() % static_cast<unsigned>(grid));
      const int c = static_cast<int>(rng() % static_cast<unsigned>(grid));
      uint8_t* data = layers[static_cast<size_t>(l)]->data<uint8_t>();
      const size_t plane = static_cast<size_t>(grid) * static_cast<size_t>(grid);
      auto at = [&](int ch) {
        // Byte offset in NCHW order, with the 85 channels of one anchor stored together. On the
        // 80x80 layer, a = 1, ch = 4, r = 2, c = 3 gives element 89 * 6400 + 163 = 569763.
        return data + (static_cast<size_t>(a * kChannels + ch) * plane +
                       static_cast<size_t>(r * grid + c)) *
                          static_cast<size_t>(e);
      };
      // Through sigmoids, 3 gives about 0.95 for objectness and 4 about 0.98 for the class; their
      // product of about 0.94 is well above the threshold.
      Put(at(4), type, 3.0f);
      Put(at(5 + static_cast<int>(rng() % 80)), type, 4.0f);
    }
  }
};

void BM_YoloV5Head(benchmark::State& state, int type) {
  algutils_bench::HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  const int hits = static_cast<int>(state.range(0));
  Head head(type, hits);
  // One threshold per class. The config stores only the pointer, so the vector has to outlive the
  // timed loop.
  std::vector<float> thresh(80, 0.25f);
  qvivs_alg_utils_yolopost_config_tag config{};
  config.proc_type = QVIVS_ALG_UTILS_YOLOPOST_YoloV5;
  config.coords = 4;
  config.classes = 80;
  config.nms_all = 0.45f;
  config.thresh = thresh.data();
  config.orig_width = 1920;
  config.orig_height = 1080;
  config.net_width = config.net_height = 640;
  config.maxObjectNum = 300;
  // The row count equals maxObjectNum; change the two together.
  algutils_bench::Tensor result({300, 19}, QVOP_MATRIX_32F);
  void* layers[3] = {head.layers[0]->matrix(), head.layers[1]->matrix(), head.layers[2]->matrix()};
  // Three width and height pairs per layer, matching numboxes. The smallest anchors go with the
  // 80x80 layer, the largest with the 20x20 one.
  static const float anchors[3][6] = {
      {10, 13, 16, 30, 33, 23}, {30, 61, 62, 45, 59, 119}, {116, 90, 156, 198, 373, 326}};
  const void* bias[3] = {anchors[0], anchors[1], anchors[2]};
  const uint32_t numboxes[3] = {3, 3, 3};
  qv_bench::RunAgainstMemcpy(state, head.bytes, 0, head.bytes, [&] {
    const int ret = QVIVS_ALG_Utils_YoloPostProcess(scope.handle(), &config, layers, bias, 3,
                                                    numboxes, result.matrix());
    benchmark::DoNotOptimize(ret);
  });
}
// The fast path against the common one on a dense multi-object frame
// (5 000 candidates of 80 classes).
void BM_MultiObjectPaths(benchmark::State& state) {
  algutils_bench::HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  Head head(QVOP_MATRIX_32F, 5000);
  std::vector<float> thresh(80, 0.25f);
  std::vector<float> nms(80, 0.5f);
  qvivs_alg_utils_yolopost_config_tag config{};
  config.proc_type = QVIVS_ALG_UTILS_YOLOPOST_YoloV5;
  config.coords = 4;
  config.classes = 80;
  config.multi_objects = 1;
  config.nms_all = 0.9f;
  config.nms_thresh = nms.data();
  config.thresh = thresh.data();
  config.orig_width = config.net_width = 640;
  config.orig_height = config.net_height = 640;
  config.maxObjectNum = 300;
  // The benchmark argument goes only here. The head is built from a fixed seed, so the runs with 0
  // and 1 process identical data and their times can be compared directly.
  config.opt_mode = static_cast<int32_t>(state.range(0));
  algutils_bench::Tensor result({300, 19}, QVOP_MATRIX_32F);
  void* layers[3] = {head.layers[0]->matrix(), head.layers[1]->matrix(), head.layers[2]->matrix()};
  static const float anchors[3][6] = {
      {10, 13, 16, 30, 33, 23}, {30, 61, 62, 45, 59, 119}, {116, 90, 156, 198, 373, 326}};
  const void* bias[3] = {anchors[0], anchors[1], anchors[2]};
  const uint32_t numboxes[3] = {3, 3, 3};
  qv_bench::RunAgainstMemcpy(state, head.bytes, 0, head.bytes, [&] {
    const int ret = QVIVS_ALG_Utils_YoloPostProcess(scope.handle(), &config, layers, bias, 3,
                                                    numboxes, result.matrix());
    benchmark::DoNotOptimize(ret);
  });
}
BENCHMARK(BM_MultiObjectPaths)->ArgName("opt_mode")->Arg(0)->Arg(1);

BENCHMARK_CAPTURE(BM_YoloV5Head, f32, QVOP_MATRIX_32F)->Arg(50)->Arg(5000);
BENCHMARK_CAPTURE(BM_YoloV5Head, q12, QVOP_MATRIX_32S_Q12)->Arg(50)->Arg(5000);
// The 8 placed from bit 12 up is the number of fraction bits, which must agree with the factor 256
// in Put.
BENCHMARK_CAPTURE(BM_YoloV5Head, s16, QVOP_MATRIX_16S | (8 << 12))->Arg(50)->Arg(5000);

// Peer: a plain scan of the objectness channels of the same 32F head.
void BM_ObjectnessScanPeer(benchmark::State& state) {
  algutils_bench::HandleScope scope(state);  // the matrices need the SDK
  if (scope.handle() == nullptr) return;
  Head head(QVOP_MATRIX_32F, 50);
  // The traffic figure is the whole head, as in the kernel benchmark, although the scan itself
  // touches 3 of the 255 channels in each layer.
  qv_bench::RunAgainstMemcpy(state, head.bytes, 0, head.bytes, [&] {
    int passing = 0;
    for (size_t l = 0; l < 3; ++l) {
      const float* data = head.layers[l]->data<float>();
      const size_t plane = static_cast<size_t>(kGrids[l]) * static_cast<size_t>(kGrids[l]);
      for (int a = 0; a < kAnchors; ++a) {
        const float* obj = data + static_cast<size_t>(a * kChannels + 4) * plane;
        // -1.0986123 is ln(0.25 / 0.75), the raw value whose sigmoid is 0.25. Since the sigmoid is
        // increasing, comparing raw values selects the same cells without computing it: 3 passes,
        // -8 does not.
        for (size_t i = 0; i < plane; ++i) passing += obj[i] > -1.0986123f;
      }
    }
    benchmark::DoNotOptimize(passing);
  });
}
BENCHMARK(BM_ObjectnessScanPeer);

}  // namespace yolo_head_bench

// ---- Anchor-free heads: YoloV8 (R 16, 80 classes) and YoloV10 ----------------

namespace yolo_anchor_free_bench {

// Three NCHW 32F layers of 4 x 16 + 80 channels, classes at -8 except
// `hits` positions.
struct AnchorFreeHead {
  std::vector<std::unique_ptr<algutils_bench::Tensor>> layers;
  size_t bytes = 0;
  explicit AnchorFreeHead(int hits) {
    std::mt19937 rng(5);
    const int grids[3] = {80, 40, 20};
    for (int grid : grids) {
      layers.push_back(std::make_unique<algutils_bench::Tensor>(
          std::vector<int>{1, 64 + 80, grid, grid}, QVOP_MATRIX_32F));
      bytes += layers.back()->bytes();
      float* data = layers.back()->data<float>();
      const size_t plane = static_cast<size_t>(grid) * static_cast<size_t>(grid);
      // The 64 box channels repeat 0 to 1.5 in steps of 0.25. No plane size is a multiple of 7
      // (6400 leaves 2), so neighbouring channels differ at any cell: cell 0 of the first layer
      // reads 0, 0.5, 1, 1.5, 0.25.
      for (size_t i = 0; i < 64 * plane; ++i) data[i] = static_cast<float>(i % 7) * 0.25f;
      for (size_t i = 64 * plane; i < 144 * plane; ++i) data[i] = -8.0f;
    }
    for (int h = 0; h < hits; ++h) {
      const size_t l = rng() % 3;
      const size_t plane = static_cast<size_t>(grids[l]) * static_cast<size_t>(grids[l]);
      float* data = layers[l]->data<float>();
      // Picks a class channel after the 64 box channels, then a cell in its plane. Class 10, cell
      // 5 on the 40x40 layer is element 74 * 1600 + 5 = 118405. There is no objectness channel, so
      // this one value makes the hit.
      data[(64 + rng() % 80) * plane + rng() % plane] = 3.0f;
    }
  }
};

void BM_AnchorFreeHead(benchmark::State& state, int proc) {
  algutils_bench::HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  AnchorFreeHead head(static_cast<int>(state.range(0)));
  std::vector<float> thresh(80, 0.25f);
  qvivs_alg_utils_yolopost_config_tag config{};
  config.proc_type = proc;
  config.coords = 4;
  config.classes = 80;
  config.nms_all = 0.45f;
  config.thresh = thresh.data();
  config.orig_width = 1920;
  config.orig_height = 1080;
  config.net_width = config.net_height = 640;
  config.maxObjectNum = 300;
  algutils_bench::Tensor result({300, 19}, QVOP_MATRIX_32F);
  void* layers[3] = {head.layers[0]->matrix(), head.layers[1]->matrix(), head.layers[2]->matrix()};
  // These heads have no anchors, but the call still takes one pointer per layer, so each gets a
  // valid zero pair and a box count of 1.
  static const float no_anchors[2] = {0, 0};
  const void* bias[3] = {no_anchors, no_anchors, no_anchors};
  const uint32_t numboxes[3] = {1, 1, 1};
  qv_bench::RunAgainstMemcpy(state, head.bytes, 0, head.bytes, [&] {
    const int ret = QVIVS_ALG_Utils_YoloPostProcess(scope.handle(), &config, layers, bias, 3,
                                                    numboxes, result.matrix());
    benchmark::DoNotOptimize(ret);
  });
}
// Both types are run on heads built from the same seed and layout, so a difference in time comes
// from the processing type alone.
BENCHMARK_CAPTURE(BM_AnchorFreeHead, yolov8, QVIVS_ALG_UTILS_YOLOPOST_YoloV8)->Arg(50)->Arg(5000);
BENCHMARK_CAPTURE(BM_AnchorFreeHead, yolov10, QVIVS_ALG_UTILS_YOLOPOST_YoloV10)->Arg(50)->Arg(5000);

}  // namespace yolo_anchor_free_bench
