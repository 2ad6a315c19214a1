// YOLO box selection: single-object suppression of a sparse (50) and a
// dense (5 000, a 640x640 detector's crowded frame) candidate set, with
// axis-aligned and rotated boxes; rotated and quadrilateral IoU per pair
// beside the axis-aligned IoU over the same pairs. Each beside a memcpy of
// the candidate bytes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "algutils/YoloPostProc_c.h"
#include "algutils/YoloRotatedBox_c.h"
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
  slots.assign(static_cast<size_t>(count), 0.0f);
  std::vector<yolo_candidate> list(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    yolo_candidate& c = list[static_cast<size_t>(i)];
    c = yolo_candidate{};
    c.vals[0] = pos(rng);
    c.vals[1] = pos(rng);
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
  std::vector<float> rects(static_cast<size_t>(4 * count));
  const size_t bytes = sizeof(yolo_candidate) * static_cast<size_t>(count);
  const int bins = rotated ? algutils::yolo::kAngleBins : 0;
  const int proc =
      rotated ? QVIVS_ALG_UTILS_YOLOPOST_YoloV5_Rot180 : QVIVS_ALG_UTILS_YOLOPOST_YoloV5;
  qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
    std::memcpy(work.data(), original.data(), bytes);
    algutils::yolo::SuppressSingle(work.data(), count, nullptr, 1, 0.45f, bins, proc, rects.data());
    benchmark::DoNotOptimize(work.data());
  });
}
BENCHMARK_CAPTURE(BM_SuppressSingle, axis, false)->Arg(50)->Arg(5000);
BENCHMARK_CAPTURE(BM_SuppressSingle, rotated, true)->Arg(50)->Arg(5000);

// Pairs that overlap: each box against a neighbour shifted by a few pixels.
enum class PairKind { kAxis, kRotated, kQuad };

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
    q.vals[0] += shift(rng);
    q.vals[1] += shift(rng);
    q.vals[2] = static_cast<float>(angle(rng));
    if (kind == PairKind::kQuad) {
      // Rotated rectangles as quadrilaterals.
      for (yolo_candidate* c : {&p, &q}) {
        const algutils::yolo::RotatedBox box{c->vals[0], c->vals[1], c->vals[4], c->vals[5],
                                             c->vals[2]};
        const float rad = box.angle * 3.1415927f / 180.0f;
        const float cs = std::cos(rad), sn = std::sin(rad);
        const float sg[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int k = 0; k < 4; ++k) {
          const float u = sg[k][0] * box.w / 2, v = sg[k][1] * box.h / 2;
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
    float sum = 0;
    for (int i = 0; i < kPairs; ++i)
      sum += algutils::yolo::CandidateOverlap(a[static_cast<size_t>(i)], b[static_cast<size_t>(i)],
                                              bins, proc);
    benchmark::DoNotOptimize(sum);
  });
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK_CAPTURE(BM_PairIoU, axis_peer, PairKind::kAxis);
BENCHMARK_CAPTURE(BM_PairIoU, rotated, PairKind::kRotated);
BENCHMARK_CAPTURE(BM_PairIoU, quad, PairKind::kQuad);

}  // namespace yolo_post_proc_bench
