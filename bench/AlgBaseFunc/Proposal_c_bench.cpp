// Region proposals on a 38 x 50 map with 15 anchors (28 500 candidates,
// 6000 into suppression, 300 out) through QVIVS_ALG_Proposal_Process,
// beside std::partial_sort of the same decoded candidates plus the same
// suppression, and a memcpy of the same traffic (counter "x_memcpy").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "algutils_bench_fixture.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_detect.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

// Times the library's proposal step against a hand-written equivalent. One run feeds random score
// and offset maps to a proposal handle that is created before timing and destroyed after it. The
// other starts from random boxes, sorts the best to the front and suppresses overlaps greedily
// with the same 0.7 limit. Both report the same traffic, 570,000 bytes read and 7,200 written, so
// their memcpy ratios can be compared directly.
constexpr int kH = 38, kW = 50, kAnchors = 15, kPre = 6000, kPost = 300;
const float kRatios[] = {0.5f, 1.0f, 2.0f};
const float kScales[] = {2.0f, 4.0f, 8.0f, 16.0f, 32.0f};

// Inputs for the library call, filled from a fixed seed so that runs see the same maps. Scores lie
// in 0 to 1 and offsets within 0.1 of zero.
struct Maps {
  Tensor score{{1, kAnchors, kH, kW}, QVOP_MATRIX_32F};
  Tensor delta{{1, 4 * kAnchors, kH, kW}, QVOP_MATRIX_32F};
  Tensor info{{1, 3}, QVOP_MATRIX_32F};
  Maps() {
    std::mt19937 rng(11u);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < kAnchors * kH * kW; ++i) score.data<float>()[i] = unit(rng);
    for (int i = 0; i < 4 * kAnchors * kH * kW; ++i)
      delta.data<float>()[i] = (unit(rng) - 0.5f) * 0.2f;
    // 600 x 800 matches the map at stride 16: 37.5 rows, rounded up to 38, and 50 columns.
    info.data<float>()[0] = 600.0f;
    info.data<float>()[1] = 800.0f;
    info.data<float>()[2] = 1.0f;
  }
};

void BM_Proposal(benchmark::State& state) {
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  Maps maps;
  Tensor rois({kPost, 5}, QVOP_MATRIX_32F);
  Tensor scores({kPost, 1}, QVOP_MATRIX_32F);
  qvivs_alg_utils_proposal_param_tag p{};
  // 3 ratios times 5 scales must equal kAnchors, since the score map has 15 channels and the
  // offset map 60.
  p.ratio_size = 3;
  p.ratio = kRatios;
  p.scale_size = 5;
  p.scale = kScales;
  p.feat_stride = 16;
  p.base_size = 16;
  p.min_size = 16;
  p.pre_nms_topn = kPre;
  p.post_nms_topn = kPost;
  p.nms_thresh = 0.7f;
  p.only_positive = 1;
  p.bottom_item_w = kW;
  p.bottom_item_h = kH;
  void* ph = nullptr;
  if (QVIVS_ALG_Proposal_Create(scope.handle(), &ph, p) != 0) {
    state.SkipWithError("no proposal handle");
    return;
  }
  const size_t read = maps.score.bytes() + maps.delta.bytes();
  qv_bench::RunAgainstMemcpy(state, read, rois.bytes() + scores.bytes(), read, [&] {
    if (QVIVS_ALG_Proposal_Process(scope.handle(), ph, maps.score.matrix(), maps.delta.matrix(),
                                   maps.info.matrix(), rois.matrix(), scores.matrix()) != 0)
      state.SkipWithError("refused");
  });
  QVIVS_ALG_Proposal_Destroy(ph);
}
BENCHMARK(BM_Proposal)->Unit(benchmark::kMicrosecond);

// Candidates already decoded: std::partial_sort of the 6000 best, then the
// same greedy suppression.
struct Box {
  float x1, y1, x2, y2, score;
};

float Overlap(const Box& a, const Box& b) {
  if (a.x1 > b.x2 || b.x1 > a.x2 || a.y1 > b.y2 || b.y1 > a.y2) return 0.0f;
  const float iw = std::max(std::min(a.x2, b.x2) - std::max(a.x1, b.x1) + 1.0f, 0.0f);
  const float ih = std::max(std::min(a.y2, b.y2) - std::max(a.y1, b.y1) + 1.0f, 0.0f);
  const float inter = iw * ih;
  return inter / ((a.x2 - a.x1 + 1.0f) * (a.y2 - a.y1 + 1.0f) +
                  (b.x2 - b.x1 + 1.0f) * (b.y2 - b.y1 + 1.0f) - inter);
}

void BM_ProposalPartialSortReference(benchmark::State& state) {
  std::mt19937 rng(11u);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<Box> decoded(static_cast<size_t>(kAnchors * kH * kW));
  for (Box& b : decoded) {
    b.x1 = unit(rng) * 700;
    b.y1 = unit(rng) * 500;
    b.x2 = b.x1 + 16 + unit(rng) * 200;
    b.y2 = b.y1 + 16 + unit(rng) * 200;
    b.score = unit(rng);
  }
  std::vector<Box> work;
  std::vector<uint8_t> flags(kPre);
  std::vector<int> keep;
  const size_t bytes = decoded.size() * sizeof(Box);
  // 24 bytes per kept box are six floats, the five of a rois row plus one score.
  qv_bench::RunAgainstMemcpy(state, bytes, kPost * 24, bytes, [&] {
    // The sort reorders in place, so a fresh copy gives each pass the same unsorted input; the
    // copy is part of the timed work.
    work = decoded;
    std::partial_sort(work.begin(), work.begin() + kPre, work.end(),
                      [](const Box& a, const Box& b) { return a.score > b.score; });
    std::fill(flags.begin(), flags.end(), 0);
    keep.clear();
    // Positions follow descending score, so a kept box can only suppress later ones, and the loop
    // ends early once 300 are kept.
    for (int i = 0; i < kPre && static_cast<int>(keep.size()) < kPost; ++i) {
      if (flags[static_cast<size_t>(i)] != 0) continue;
      keep.push_back(i);
      for (int j = i + 1; j < kPre; ++j)
        if (flags[static_cast<size_t>(j)] == 0 &&
            Overlap(work[static_cast<size_t>(i)], work[static_cast<size_t>(j)]) > 0.7f)
          flags[static_cast<size_t>(j)] = 1;
    }
    benchmark::DoNotOptimize(keep.data());
  });
}
BENCHMARK(BM_ProposalPartialSortReference)->Unit(benchmark::kMicrosecond);

}  // namespace
