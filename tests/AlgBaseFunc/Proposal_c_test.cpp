// The plain unit's region proposals through QVIVS_ALG_Proposal_Process:
// delta decoding, clipping before the size test, the score channels,
// suppression at its threshold, rows of several images, the image scales,
// no image, outputs too small for the batch, and the partial sort on
// sorted and equal scores (also on a small worker stack).
#include "algutils/Proposal_c.h"

#include <gtest/gtest.h>
#include <math.h>
#include <pthread.h>

#include <algorithm>
#include <random>
#include <vector>

#include "algutils/Proposal_common.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_detect.h"
#include "tensor_fixture.h"

namespace proposal_test {

using namespace tensor_test;
using Box = std::vector<float>;  // x1, y1, x2, y2

// Prepare supplies a single ratio, so the number of scales is also the number of anchors per cell.
// Tests that need several anchors simply list several scales.
struct Layout {
  int images = 1, height = 1, width = 1;
  std::vector<float> scales = {1.0f};
  uint32_t base_size = 16, feat_stride = 16, min_size = 1;
  uint32_t pre = 6000, post = 300, only_positive = 1;
  float nms_thresh = 0.7f;
  int out_rows = -1;  // default: images x post
};

// A test calls Prepare first, then fills scores, deltas and Info, and then runs Process. Results
// are read through Active, Row and ScoreOut. Prepare overwrites ph_, so a test that loops over
// cases destroys the old handle and clears ph_ before preparing again.
class ProposalKernelTest : public TensorFixture<ops_test::OpsTestOf<>> {
 protected:
  // The proposal handle goes before the base fixture is torn down. Loops reset ph_ to null after
  // destroying it, which keeps this from destroying it twice.
  void TearDown() override {
    if (ph_ != nullptr) {
      EXPECT_EQ(QVIVS_ALG_Proposal_Destroy(ph_), 0);
    }
    TensorFixture<ops_test::OpsTestOf<>>::TearDown();
  }
  // A proposal handle and zeroed inputs for `s`; scores 0, deltas 0.
  void Prepare(const Layout& s) {
    s_ = s;
    const float ratio = 1.0f;
    // p points at the local ratio and at the caller's scales, so it is valid only inside this
    // call.
    qvivs_alg_utils_proposal_param_tag p{};
    p.ratio_size = 1;
    p.ratio = &ratio;
    p.scale_size = static_cast<uint32_t>(s.scales.size());
    p.scale = s.scales.data();
    p.feat_stride = s.feat_stride;
    p.base_size = s.base_size;
    p.min_size = s.min_size;
    p.pre_nms_topn = s.pre;
    p.post_nms_topn = s.post;
    p.nms_thresh = s.nms_thresh;
    p.only_positive = s.only_positive;
    p.bottom_item_w = static_cast<uint32_t>(s.width);
    p.bottom_item_h = static_cast<uint32_t>(s.height);
    ASSERT_EQ(QVIVS_ALG_Proposal_Create(handle_, &ph_, p), 0);
    a_ = static_cast<int>(s.scales.size());
    // With only_positive 0 there are two scores per anchor: all background channels first, then
    // all object channels.
    const int channels = s.only_positive != 0 ? a_ : 2 * a_;
    score_ = Zeros({s.images, channels, s.height, s.width});
    delta_ = Zeros({s.images, 4 * a_, s.height, s.width});
    info_ = Zeros({s.images, 4});
    // The matrix has room for four values per image, but three are active at first: height, width
    // and height scale. Info widens this when a width scale is given.
    QVOP_Matrix_SetActiveRange(info_.matrix, 1, 0, 3);
    const int rows = s.out_rows >= 0 ? s.out_rows : s.images * static_cast<int>(s.post);
    // Five values per row: image index, x1, y1, x2, y2. Both outputs are left with Make's fill,
    // not zeroed, so a test can tell whether they were written.
    roi_ = Make({rows, 5, 1, 1}, QVOP_MATRIX_32F);
    roi_score_ = Make({rows, 1, 1, 1}, QVOP_MATRIX_32F);
  }
  Tensor Zeros(const std::vector<int>& sizes) {
    Tensor t = Make(sizes, QVOP_MATRIX_32F);
    // All-zero bytes are 0.0f, and clearing the span also covers padding between rows.
    memset(t.base, 0, t.span);
    return t;
  }
  // Returns a reference into the tensor, so tests assign through it. It is valid for 32-bit float
  // tensors only, because the address is cast without a check.
  static float& At(const Tensor& t, int n, int c, int h, int w) {
    const int index[4] = {n, c, h, w};
    return *reinterpret_cast<float*>(t.At(index, 0));
  }
  // NAN stands for "no width scale" and leaves the active range as it is. A number widens the
  // range for the whole matrix, not just this image's row.
  void Info(int image, float h, float w, float sh, float sw = NAN) {
    float* row = reinterpret_cast<float*>(info_.base + image * info_.steps[0]);
    row[0] = h;
    row[1] = w;
    row[2] = sh;
    if (!isnan(sw)) {
      row[3] = sw;
      QVOP_Matrix_SetActiveRange(info_.matrix, 1, 0, 4);
    }
  }
  // Replaces the handle's anchors.
  void Anchors(const std::vector<Box>& boxes) {
    auto* h = static_cast<algutils::ProposalHandle*>(ph_);
    // The count must match what Prepare created, since the copy below has no other bound.
    ASSERT_EQ(static_cast<int>(boxes.size()), a_);
    QVOP_Matrix_ReadWrite(h->anchors);
    float* rows = static_cast<float*>(QVOP_Matrix_Ptr2(h->anchors, nullptr));
    // std::copy returns the next free position, so the boxes are laid down back to back, four
    // floats each.
    for (const Box& b : boxes) rows = std::copy(b.begin(), b.end(), rows);
  }

 public:
  // Public because the small-stack test calls it through a ProposalKernelTest pointer from a
  // derived test class, where C++ does not allow access to a protected member.
  int Process(bool with_score = true) {
    return QVIVS_ALG_Proposal_Process(handle_, ph_, score_.matrix, delta_.matrix, info_.matrix,
                                      roi_.matrix, with_score ? roi_score_.matrix : nullptr);
  }

 protected:
  static int Active(const Tensor& t) {
    // Both start at -1, so a range that was not filled in fails the check instead of looking
    // empty.
    int start = -1, length = -1;
    QVOP_Matrix_GetActiveRange(t.matrix, 0, &start, &length);
    EXPECT_EQ(start, 0);
    return length;
  }
  // Does not look at the active range. Tests check Active first, as rows beyond it hold nothing
  // meaningful.
  std::vector<float> Row(int r) const {
    const float* row = reinterpret_cast<const float*>(roi_.base + r * roi_.steps[0]);
    return std::vector<float>(row, row + 5);
  }
  float ScoreOut(int r) const {
    return *reinterpret_cast<const float*>(roi_score_.base + r * roi_score_.steps[0]);
  }

  Layout s_;
  int a_ = 1;
  void* ph_ = nullptr;
  Tensor score_, delta_, info_, roi_, roi_score_;
};

// Base 16, ratio 1, scale 1 give the anchor (0, 0, 15, 15); at cell (1, 1)
// of stride 16 it is 16 x 16 around (24, 24).
TEST_F(ProposalKernelTest, OneAnchorDecodesByItsDeltas) {
  Layout s;
  s.height = 2;
  s.width = 2;
  s.min_size = 4;
  Prepare(s);
  At(score_, 0, 0, 1, 1) = 0.75f;
  const float tx = 0.1f, ty = -0.2f, tw = 0.5f, th = -0.3f;
  At(delta_, 0, 0, 1, 1) = tx;
  At(delta_, 0, 1, 1, 1) = ty;
  At(delta_, 0, 2, 1, 1) = tw;
  At(delta_, 0, 3, 1, 1) = th;
  Info(0, 100.0f, 100.0f, 1.0f);
  ASSERT_EQ(Process(), 0);
  // The three cells with score 0 are written as well: their boxes barely overlap, and suppression
  // removes overlapping boxes, not weak ones.
  ASSERT_EQ(Active(roi_), 4);
  ASSERT_EQ(Active(roi_score_), 4);
  // One rounding per centre update.
  const float cx = fmaf(tx, 16.0f, 24.0f), cy = fmaf(ty, 16.0f, 24.0f);
  // The anchor is 15 - 0 + 1 = 16 wide and high, and the size deltas scale that by their
  // exponential.
  const float w = 16.0f * expf(tw), h = 16.0f * expf(th);
  EXPECT_EQ(Row(0),
            (std::vector<float>{0.0f, cx - 0.5f * w, cy - 0.5f * h, cx + 0.5f * w, cy + 0.5f * h}));
  // The same corners from the closed form: the centre is 24 + 0.1 * 16 = 25.6 across and 24 - 0.2
  // * 16 = 20.8 down. This checks the result without reusing the float steps above.
  EXPECT_NEAR(Row(0)[1], 25.6 - 8.0 * exp(0.5), 1e-5);
  EXPECT_NEAR(Row(0)[4], 20.8 + 8.0 * exp(-0.3), 1e-5);
  EXPECT_EQ(ScoreOut(0), 0.75f);
}

// Cell 1's box (16, 0, 32, 16) is clipped to a width of 4 before the size
// test: its score becomes 0 and it sorts behind the weaker full box.
TEST_F(ProposalKernelTest, ClippingComesBeforeTheMinimumSize) {
  Layout s;
  s.width = 2;
  s.min_size = 16;
  Prepare(s);
  At(score_, 0, 0, 0, 0) = 0.5f;
  At(score_, 0, 0, 0, 1) = 0.9f;
  // Image height 100 and width 20, so x is limited to 19 while y is left alone.
  Info(0, 100.0f, 20.0f, 1.0f);
  ASSERT_EQ(Process(), 0);
  // A box that fails the size test still takes up an output row. Its zero score is what marks it.
  ASSERT_EQ(Active(roi_), 2);
  EXPECT_EQ(Row(0), (std::vector<float>{0, 0, 0, 16, 16}));
  EXPECT_EQ(Row(1), (std::vector<float>{0, 16, 0, 19, 16}));
  EXPECT_EQ(ScoreOut(0), 0.5f);
  EXPECT_EQ(ScoreOut(1), 0.0f);
}

TEST_F(ProposalKernelTest, BackgroundFirstScoresReadTheSecondHalf) {
  Layout s;
  s.width = 2;
  s.only_positive = 0;
  Prepare(s);
  At(score_, 0, 0, 0, 0) = 0.9f;  // background
  At(score_, 0, 0, 0, 1) = 0.1f;
  At(score_, 0, 1, 0, 0) = 0.2f;  // objects
  At(score_, 0, 1, 0, 1) = 0.6f;
  Info(0, 100.0f, 100.0f, 1.0f);
  ASSERT_EQ(Process(), 0);
  ASSERT_EQ(Active(roi_), 2);
  // Had the first channel been read, 0.9 would lead. The object scores put cell 1 first.
  EXPECT_EQ(ScoreOut(0), 0.6f);
  EXPECT_EQ(ScoreOut(1), 0.2f);
  // x1 is 16, the left edge of cell 1, which shows that the box moved together with its score.
  EXPECT_EQ(Row(0)[1], 16.0f);
}

// Anchors (0, 0, 9, 9) and (0, 0, 9, 3) decode to (0, 0, 10, 10) and
// (0, 0, 10, 4); a 10 x 10 image clips them to (0, 0, 9, 9) and
// (0, 0, 9, 4): overlap 50 / 100.
TEST_F(ProposalKernelTest, OverlapAtTheThresholdSurvives) {
  struct Case {
    float thresh;
    int kept;
  };
  for (const Case& c : {Case{0.5f, 2}, Case{0.49f, 1}}) {
    SCOPED_TRACE(c.thresh);
    if (ph_ != nullptr) QVIVS_ALG_Proposal_Destroy(ph_);
    ph_ = nullptr;
    Layout s;
    // Two scales are listed just to get two anchors per cell; Anchors then replaces the generated
    // boxes.
    s.scales = {1.0f, 2.0f};
    s.nms_thresh = c.thresh;
    Prepare(s);
    Anchors({{0, 0, 9, 9}, {0, 0, 9, 3}});
    At(score_, 0, 0, 0, 0) = 0.9f;
    At(score_, 0, 1, 0, 0) = 0.8f;
    Info(0, 10.0f, 10.0f, 1.0f);
    ASSERT_EQ(Process(), 0);
    // The overlap is exactly 0.5. Suppression needs more than the threshold: 0.5 against 0.5 keeps
    // both boxes, 0.5 against 0.49 drops the weaker one.
    ASSERT_EQ(Active(roi_), c.kept);
    EXPECT_EQ(Row(0), (std::vector<float>{0, 0, 0, 9, 9}));
    if (c.kept == 2) {
      EXPECT_EQ(Row(1), (std::vector<float>{0, 0, 0, 9, 4}));
    }
  }
}

TEST_F(ProposalKernelTest, EachImageWritesAfterThePrevious) {
  Layout s;
  s.images = 2;
  s.width = 2;
  // One box per image makes the second image's row directly follow the first.
  s.post = 1;
  Prepare(s);
  At(score_, 0, 0, 0, 1) = 0.7f;
  At(score_, 1, 0, 0, 0) = 0.4f;
  Info(0, 100.0f, 100.0f, 1.0f);
  Info(1, 100.0f, 100.0f, 1.0f);
  ASSERT_EQ(Process(), 0);
  ASSERT_EQ(Active(roi_), 2);
  ASSERT_EQ(Active(roi_score_), 2);
  // The first value is the image index. The best cell differs between the images, so swapped rows
  // would show in the coordinates too.
  EXPECT_EQ(Row(0), (std::vector<float>{0, 16, 0, 32, 16}));
  EXPECT_EQ(Row(1), (std::vector<float>{1, 0, 0, 16, 16}));
  EXPECT_EQ(ScoreOut(0), 0.7f);
  EXPECT_EQ(ScoreOut(1), 0.4f);
}

// The delta tw = ln(0.5) narrows the box to 8 wide; min_size 10 at width
// scale 1 refuses it, at 0.5 keeps it; a negative fourth value means the
// height scale (1).
TEST_F(ProposalKernelTest, WidthScaleFallsBackToTheHeightScale) {
  struct Case {
    float width_scale;  // NaN: three values
    float score;
  };
  for (const Case& c : {Case{NAN, 0.0f}, Case{-1.0f, 0.0f}, Case{0.5f, 0.6f}}) {
    SCOPED_TRACE(c.width_scale);
    if (ph_ != nullptr) QVIVS_ALG_Proposal_Destroy(ph_);
    ph_ = nullptr;
    Layout s;
    s.min_size = 10;
    Prepare(s);
    At(score_, 0, 0, 0, 0) = 0.6f;
    // The width becomes 16 * 0.5 = 8. The limit is 10 * 1 = 10 with the height scale, which
    // refuses the box, and 10 * 0.5 = 5 with the given width scale, which keeps it.
    At(delta_, 0, 2, 0, 0) = logf(0.5f);
    Info(0, 100.0f, 100.0f, 1.0f, c.width_scale);
    ASSERT_EQ(Process(), 0);
    // One row in every case, as a refused box is still written with score 0.
    ASSERT_EQ(Active(roi_), 1);
    EXPECT_EQ(ScoreOut(0), c.score);
  }
}

TEST_F(ProposalKernelTest, NoImageSetsEmptyRanges) {
  Layout s;
  Prepare(s);
  // Length 0 on the first dimension makes the batch empty although the tensor itself has an image.
  QVOP_Matrix_SetActiveRange(score_.matrix, 0, 0, 0);
  ASSERT_EQ(Process(), 0);
  EXPECT_EQ(Active(roi_), 0);
  EXPECT_EQ(Active(roi_score_), 0);
}

// Two images with post_nms_topn 2 need four rows in each output.
TEST_F(ProposalKernelTest, OutputsTooSmallForTheBatchAreRefused) {
  for (bool short_score : {false, true}) {
    SCOPED_TRACE(short_score);
    if (ph_ != nullptr) QVIVS_ALG_Proposal_Destroy(ph_);
    ph_ = nullptr;
    Layout s;
    s.images = 2;
    s.width = 3;
    s.post = 2;
    // With 3, both outputs lack a row. With 4 the boxes fit, and the score output alone is
    // replaced by a shorter one after Prepare.
    s.out_rows = short_score ? 4 : 3;
    Prepare(s);
    if (short_score) roi_score_ = Make({3, 1, 1, 1}, QVOP_MATRIX_32F);
    for (int i = 0; i < 2; ++i) {
      Info(i, 100.0f, 100.0f, 1.0f);
      for (int w = 0; w < 3; ++w) At(score_, i, 0, 0, w) = 0.5f;
    }
    // Drops anything logged during Prepare, so the lines compared below come from Process alone.
    ClearLog();
    EXPECT_EQ(Process(), -1);
    // The kernel's line, then the dispatch's.
    std::vector<std::string> kernel_lines;
    for (const auto& line : Lines())
      if (line.function == "Proposal") kernel_lines.push_back(line.message);
    // The bracket holds the box rows, then the score rows, so the text tells which output was
    // short.
    EXPECT_EQ(kernel_lines, (std::vector<std::string>{
                                short_score ? "output rows (4, 3) < images 2 x post_nms_topn 2\n"
                                            : "output rows (3, 3) < images 2 x post_nms_topn 2\n",
                                "TRYALL_ACCUnit_CALL failed.\n"}));
    // Both buffers must still hold their fill: the check has to come before the first image is
    // written, not when the rows run out.
    for (size_t b = 0; b < roi_.span; ++b) ASSERT_EQ(roi_.base[b], 0xA5) << b;
    for (size_t b = 0; b < roi_score_.span; ++b) ASSERT_EQ(roi_score_.base[b], 0xA5) << b;
  }
}

// ---- the partial sort ----------------------------------------------------------

std::vector<float> RowsWithScores(const std::vector<float>& scores) {
  std::vector<float> rows;
  for (size_t i = 0; i < scores.size(); ++i) {
    // The index is stored as a float in the box slots and identifies the row after sorting.
    // Indices up to 10000 are exact in a float.
    const float id = static_cast<float>(i);
    rows.insert(rows.end(), {id, id, id, id, scores[i]});
  }
  return rows;
}

// The first `limit` rows hold the best scores in order, and every row is
// still present once.
void ExpectPartiallySorted(const std::vector<float>& scores, const std::vector<float>& best,
                           const std::vector<float>& rows, int limit) {
  const size_t n = scores.size();
  std::vector<float> first;
  std::vector<int> seen(n, 0);
  int wrong_score = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t id = static_cast<size_t>(rows[5 * i]);
    // Looks up the original score by the row's id, so a score separated from its box is counted.
    wrong_score += rows[5 * i + 4] != scores[id] ? 1 : 0;
    ++seen[id];
    if (i < static_cast<size_t>(limit)) first.push_back(rows[5 * i + 4]);
  }
  EXPECT_EQ(wrong_score, 0);
  // All n ids must have been seen exactly once, which rules out both lost and doubled rows.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<ptrdiff_t>(n));
  // Scores are compared, not ids, so equal scores may come in any order, and rows past the limit
  // may too.
  EXPECT_EQ(first, std::vector<float>(best.begin(), best.begin() + limit));
}

TEST(ProposalKernelSortTest, AnyScoreOrderBringsTheBestForward) {
  const int n = 10000;
  std::vector<float> ascending(n), descending(n), equal(n, 0.5f), seeded(n);
  std::mt19937 rng(7u);
  // Only 51 different levels for 10000 rows, so the seeded case is full of ties.
  std::uniform_int_distribution<int> level(0, 50);
  for (int i = 0; i < n; ++i) {
    ascending[static_cast<size_t>(i)] = static_cast<float>(i);
    descending[static_cast<size_t>(i)] = static_cast<float>(n - i);
    seeded[static_cast<size_t>(i)] = static_cast<float>(level(rng));
  }
  for (const auto* scores : {&ascending, &descending, &equal, &seeded}) {
    std::vector<float> best = *scores;
    std::sort(best.begin(), best.end(), [](float a, float b) { return a > b; });
    for (int limit : {1, 3000, n}) {
      // The sort works in place, so each limit starts from freshly built rows.
      std::vector<float> rows = RowsWithScores(*scores);
      algutils::ProposalPartialSort(rows.data(), n, limit);
      ExpectPartiallySorted(*scores, best, rows, limit);
    }
  }
}

// A 38 x 50 map with 15 anchors (28 500 candidates) whose scores rise with
// the candidate index, or are all equal, on a thread of 64 KiB: a sort
// that recursed once per candidate would overflow it.
TEST_F(ProposalKernelTest, SortedAndEqualScoresSortOnASmallStack) {
  for (bool equal : {false, true}) {
    SCOPED_TRACE(equal ? "equal" : "rising");
    if (ph_ != nullptr) QVIVS_ALG_Proposal_Destroy(ph_);
    ph_ = nullptr;
    Layout s;
    s.height = 38;
    s.width = 50;
    // Fifteen equal scales give fifteen identical anchors per cell, of which suppression keeps
    // one.
    s.scales = std::vector<float>(15, 1.0f);
    Prepare(s);
    const int count = 15 * 38 * 50;
    for (int h = 0; h < 38; ++h)
      for (int w = 0; w < 50; ++w)
        for (int a = 0; a < 15; ++a) {
          const int candidate = (h * 50 + w) * 15 + a;
          // The + 1 keeps the lowest score above 0, and the last candidate gets exactly 1.
          At(score_, 0, a, h, w) = equal ? 0.5f : static_cast<float>(candidate + 1) / count;
        }
    Info(0, 600.0f, 800.0f, 1.0f);
    struct Job {
      ProposalKernelTest* test;
      // Preset to -7, which is neither success nor the kernel's -1, so a worker that did not store
      // a result is noticed.
      int result;
    } job{this, -7};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // The limit applies to the worker alone. Prepare and the filling of the scores have already
    // run on the test's own thread.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
    pthread_t worker;
    ASSERT_EQ(pthread_create(
                  &worker, &attr,
                  [](void* arg) -> void* {
                    auto* j = static_cast<Job*>(arg);
                    j->result = j->test->Process();
                    return nullptr;
                  },
                  &job),
              0);
    // job and the tensors belong to this thread, so the worker must have ended before the result
    // is read or the loop goes on.
    ASSERT_EQ(pthread_join(worker, nullptr), 0);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(job.result, 0);
    // One box per cell survives suppression of its 15 copies; rising
    // scores keep the last cells' last anchors, best first.
    ASSERT_EQ(Active(roi_), 300);
    for (int r = 0; r < 300; ++r) {
      // Each further row is one cell, or 15 candidates, lower: 28500 / 28500, then 28485 / 28500.
      // The division has the same form as when the scores were set, so exact equality holds.
      const float expected = equal ? 0.5f : static_cast<float>(count - 15 * r) / count;
      ASSERT_EQ(ScoreOut(r), expected) << r;
    }
  }
}

}  // namespace proposal_test
