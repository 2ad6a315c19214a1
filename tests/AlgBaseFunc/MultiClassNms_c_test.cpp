// The plain unit's multi-class suppression: overlap rules, the adaptive
// threshold, ordering and limits of both paths, the index output, refusals
// of outputs that would not fit, and non-finite inputs.
#include "algutils/MultiClassNms_c.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_detect.h"
#include "tensor_fixture.h"

namespace nms_test {

using namespace tensor_test;
using NmsParam = qvivs_alg_utils_multiclass_nms_param_tag;
using Box = std::vector<float>;   // x1, y1, x2, y2
using Row = std::vector<double>;  // class, score, x1, y1, x2, y2

// General path unless changed: index output, no limits.
NmsParam General(float nms_thresh) {
  // The braces zero the fields that are not set below. Labels count from 0, so background_label -1
  // excludes no class, and top_k and keep_top_k of -1 set no limit, while a keep_top_k of 0 is a
  // real limit that keeps nothing.
  NmsParam p{};
  p.background_label = -1;
  p.top_k = -1;
  p.nms_thresh = nms_thresh;
  p.score_thresh = 0.0f;
  p.eta = 1.0f;
  p.keep_top_k = -1;
  p.normalized = 1;
  p.output_index = 1;
  return p;
}

// Differs from General in output_index alone, so a test can run the same inputs through both paths
// and put any difference down to the path.
NmsParam Direct(float nms_thresh) {
  NmsParam p = General(nms_thresh);
  p.output_index = 0;
  return p;
}

class NmsTest : public TensorFixture<ops_test::OpsTestOf<>> {
 protected:
  // The two inputs and two outputs of one call. Tests may replace a member after Prepare, for
  // example with an output that is too small, before they run it.
  struct Call {
    Tensor boxes, scores, dst, index;
  };
  // boxes[b][i], scores[b][c][i]; room for `rows` detections.
  Call Prepare(const std::vector<std::vector<Box>>& boxes,
               const std::vector<std::vector<std::vector<float>>>& scores, int rows = 64) {
    Call c;
    // The batch of the scores comes from scores and that of the boxes from boxes.size(), so a test
    // can pass boxes of one image with scores of two. The box count n is read from the first class
    // of the first image, so scores must not be empty there.
    const int batch = static_cast<int>(scores.size());
    const int classes = static_cast<int>(scores[0].size());
    const int n = static_cast<int>(scores[0][0].size());
    c.boxes = Make({static_cast<int>(boxes.size()), n, 4}, QVOP_MATRIX_32F);
    c.scores = Make({batch, classes, n}, QVOP_MATRIX_32F);
    // The values are copied one after another from the base, which needs matrices without gaps
    // between rows. There is no check against n: each image must bring exactly n boxes of four
    // floats, and each class n scores, or the copy shifts the later values or runs past the end.
    float* b = reinterpret_cast<float*>(c.boxes.base);
    for (const auto& image : boxes)
      for (const Box& box : image) b = std::copy(box.begin(), box.end(), b);
    float* s = reinterpret_cast<float*>(c.scores.base);
    for (const auto& image : scores)
      for (const auto& row : image) s = std::copy(row.begin(), row.end(), s);
    c.dst = Make({rows, 6}, QVOP_MATRIX_32F);
    c.index = Make({rows}, QVOP_MATRIX_32S);
    return c;
  }
  // Goes through the public entry with the fixture's handle. The source order is fixed: boxes
  // first, then scores.
  int Run(const Call& c, const NmsParam& p) {
    void* src[2] = {c.boxes.matrix, c.scores.matrix};
    return QVIVS_ALG_Utils_Multiclass_Nms(handle_, src, c.dst.matrix, c.index.matrix, &p);
  }
  // Calls the kernel on the platform's first unit without the public entry. The tests that expect
  // the kernel's own code -2 use this one.
  int RunDirectly(const Call& c, const NmsParam& p) {
    void* src[2] = {c.boxes.matrix, c.scores.matrix};
    return algutils::Multiclass_Nms_c(*platform_->units()[0], src, c.dst.matrix, c.index.matrix,
                                      &p);
  }
  // The number of detections is not returned by the call; it is the active length of dimension 0
  // of the detection matrix. Both variables start at -1, so a query that leaves them unset fails
  // the check on start and gives Rows nothing to read.
  static int Active(const Tensor& dst) {
    int start = -1, length = -1;
    QVOP_Matrix_GetActiveRange(dst.matrix, 0, &start, &length);
    EXPECT_EQ(start, 0);
    return length;
  }
  // The active detection rows.
  static std::vector<Row> Rows(const Tensor& dst) {
    // Splits the flat values into groups of six, so the matrix must have six columns. Rows past
    // the active length are left out, as they hold no detections.
    const std::vector<double> values = ValuesOf(dst);
    std::vector<Row> rows;
    for (int r = 0; r < Active(dst); ++r)
      rows.push_back(Row(values.begin() + r * 6, values.begin() + r * 6 + 6));
    return rows;
  }
  // The caller gives the count, taken from the detections it expects, and resize cuts off the
  // entries behind them. A count above the matrix length would pad with zeros, which look like box
  // 0.
  static std::vector<double> Indexes(const Tensor& index, int count) {
    std::vector<double> all = ValuesOf(index);
    all.resize(static_cast<size_t>(count));
    return all;
  }
  // Builds an expected row in the order class, score, corners. Widening a float to double is
  // exact, so rows can be compared with ==; 0.9f becomes the same double that is read back from
  // the matrix, which the literal 0.9 would not.
  static Row R(int label, float score, const Box& box) {
    return {static_cast<double>(label), score, box[0], box[1], box[2], box[3]};
  }
};

// Area 100. The second box lies wholly inside this one, so their union is this box and the overlap
// is simply the smaller area over 100.
const Box kA = {0, 0, 10, 10};
const Box kSixTenths = {0, 0, 10, 6};  // overlap with kA: 60 / 100

// One class, two to five boxes: which survive, on both paths.
TEST_F(NmsTest, OverlapRules) {
  struct Case {
    const char* title;
    std::vector<Box> boxes;
    std::vector<float> scores;
    NmsParam param;
    std::vector<int> kept;  // box indexes, best first
  };
  // Pixel boxes count both end columns: 0..9 is 10 wide, so each area is 100, the shared columns
  // 5..9 give 5 x 10 = 50 and the union is 200 - 50 = 150. Normalised, the sides are 9, the areas
  // 81, the shared part 4 x 9 = 36 and the union 162 - 36 = 126.
  NmsParam pixel_03 = General(0.3f), pixel_034 = General(0.34f);
  pixel_03.normalized = pixel_034.normalized = 0;
  // An overlap of 0 is above -0.5, so a plain comparison of the ratio would drop the second and
  // third box. Keeping all three shows that an empty intersection is exempt.
  NmsParam touching = General(-0.5f);  // only a zero intersection escapes
  NmsParam eta = General(0.9f);
  eta.eta = 0.5f;
  // The two cases with equal scores hold the same pair in both orders and expect index 0 each
  // time, so a choice by box size would fail one of them.
  const Case cases[] = {
      {"overlap 0.6 above 0.5", {kA, kSixTenths}, {0.9f, 0.8f}, General(0.5f), {0}},
      {"overlap 0.6 below 0.7", {kA, kSixTenths}, {0.9f, 0.8f}, General(0.7f), {0, 1}},
      // Pixel rule: 50 / 150 = 0.333; normalised: 36 / 126 = 0.286.
      {"pixel boxes, 0.333 above 0.3", {{0, 0, 9, 9}, {5, 0, 14, 9}}, {0.9f, 0.8f}, pixel_03, {0}},
      {"pixel boxes, 0.333 below 0.34",
       {{0, 0, 9, 9}, {5, 0, 14, 9}},
       {0.9f, 0.8f},
       pixel_034,
       {0, 1}},
      {"normalised boxes, 0.286 below 0.3",
       {{0, 0, 9, 9}, {5, 0, 14, 9}},
       {0.9f, 0.8f},
       General(0.3f),
       {0, 1}},
      {"touching boxes never suppress",
       {kA, {10, 0, 20, 10}, {0, 10, 10, 20}},
       {0.9f, 0.8f, 0.7f},
       touching,
       {0, 1, 2}},
      {"equal scores: the lower index first", {kA, kSixTenths}, {0.5f, 0.5f}, General(0.5f), {0}},
      {"equal scores, swapped boxes", {kSixTenths, kA}, {0.5f, 0.5f}, General(0.5f), {0}},
      // eta: 0.9 becomes 0.45 after box 0 and stays: box 1 (0.6) goes,
      // box 2 (0.4) stays, box 3 (0.46 with box 2) goes, box 4 (0.3 with
      // box 0, 0 with box 2) stays although 0.3 > 0.225.
      {"eta shrinks the threshold once",
       {kA, kSixTenths, {0, 0, 10, 4}, {0, 0, 10, 1.84f}, {0, 7, 10, 10}},
       {0.9f, 0.8f, 0.7f, 0.6f, 0.5f},
       eta,
       {0, 2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    for (bool direct : {false, true}) {
      // The shrinking threshold is checked with the index output alone; the other cases must give
      // the same survivors on both paths.
      if (direct && c.param.eta < 1.0f) continue;
      SCOPED_TRACE(direct ? "direct path" : "general path");
      NmsParam p = c.param;
      if (direct) p.output_index = 0;
      // One image with one class. The outputs are fresh for each path, so the check for an
      // untouched index below cannot be upset by the path that ran before.
      Call call = Prepare({c.boxes}, {{c.scores}});
      ASSERT_EQ(Run(call, p), 0);
      std::vector<Row> expected;
      std::vector<double> indexes;
      // The list of kept boxes gives both expectations: the rows in score order and, on the
      // general path, the box numbers themselves.
      for (int i : c.kept) {
        expected.push_back(R(0, c.scores[static_cast<size_t>(i)], c.boxes[static_cast<size_t>(i)]));
        indexes.push_back(i);
      }
      EXPECT_EQ(Rows(call.dst), expected);
      if (direct) {
        EXPECT_TRUE(Untouched(call.index));
      } else {
        EXPECT_EQ(Indexes(call.index, static_cast<int>(indexes.size())), indexes);
      }
    }
  }
}

// Classes 1, 2 and 3 with one box each (0.8, 0.9, 0.7), keep_top_k 2: the
// general path keeps class order, the direct path score order.
TEST_F(NmsTest, KeepTopKOrdersByClassOrByScore) {
  // The boxes lie apart, so no row is lost to overlap and the limit alone decides which ones
  // remain.
  const Box b0 = {0, 0, 1, 1}, b1 = {2, 2, 3, 3}, b2 = {4, 4, 5, 5};
  const std::vector<std::vector<float>> scores = {
      {0, 0, 0}, {0.8f, 0, 0}, {0, 0.9f, 0}, {0, 0, 0.7f}};
  NmsParam general = General(0.5f);
  general.keep_top_k = 2;
  // Above the zeros in the table, so each of classes 1 to 3 has one candidate. Both paths then
  // drop the 0.7 of class 3, the lowest of three, and differ just in the order of the two left.
  general.score_thresh = 0.1f;
  general.background_label = 0;
  Call g = Prepare({{b0, b1, b2}}, {scores});
  ASSERT_EQ(Run(g, general), 0);
  EXPECT_EQ(Rows(g.dst), (std::vector<Row>{R(1, 0.8f, b0), R(2, 0.9f, b1)}));
  EXPECT_EQ(Indexes(g.index, 2), (std::vector<double>{0, 1}));
  NmsParam direct = general;
  direct.output_index = 0;
  Call d = Prepare({{b0, b1, b2}}, {scores});
  ASSERT_EQ(Run(d, direct), 0);
  EXPECT_EQ(Rows(d.dst), (std::vector<Row>{R(2, 0.9f, b1), R(1, 0.8f, b0)}));
}

// Equal scores across classes: the general path keeps the lower classes
// (a stable order over enough entries that an unstable sort would mix them).
TEST_F(NmsTest, KeepTopKTiesKeepTheLowerClasses) {
  constexpr int kClasses = 40;
  // All classes score the same box equally. Suppression works within a class, so the identical
  // boxes do not remove each other, and the limit of 12 has to pick labels 0 to 11 by order alone.
  std::vector<std::vector<float>> scores(kClasses, std::vector<float>{0.5f});
  NmsParam p = General(0.5f);
  p.keep_top_k = 12;
  Call c = Prepare({{kA}}, {scores});
  ASSERT_EQ(Run(c, p), 0);
  std::vector<Row> expected;
  for (int label = 0; label < 12; ++label) expected.push_back(R(label, 0.5f, kA));
  EXPECT_EQ(Rows(c.dst), expected);
}

TEST_F(NmsTest, BackgroundAndKeepTopKZeroWriteNoRows) {
  for (bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct path" : "general path");
    NmsParam p = direct ? Direct(0.5f) : General(0.5f);
    // Class 1 holds the two highest scores, so if the background were not skipped its rows would
    // appear at once. Both boxes of class 0 remain, since they do not overlap.
    p.background_label = 1;
    Call c = Prepare({{kA, {20, 20, 30, 30}}}, {{{0.9f, 0.1f}, {0.95f, 0.99f}}});
    ASSERT_EQ(Run(c, p), 0);
    EXPECT_EQ(Rows(c.dst), (std::vector<Row>{R(0, 0.9f, kA), R(0, 0.1f, {20, 20, 30, 30})}));
    // Zero differs from -1: the call still succeeds and sets the active length to 0, but leaves
    // the detection data as it was. A second set of outputs is needed because the first now holds
    // rows.
    p.keep_top_k = 0;
    Call none = Prepare({{kA, {20, 20, 30, 30}}}, {{{0.9f, 0.1f}, {0.95f, 0.99f}}});
    ASSERT_EQ(Run(none, p), 0);
    EXPECT_EQ(Active(none.dst), 0);
    EXPECT_TRUE(Untouched(none.dst));
  }
}

// Two images: each image's rows follow the last's; index entries b x N + i.
TEST_F(NmsTest, IndexEntriesCountAcrossTheBatch) {
  const Box far = {50, 50, 60, 60};
  // In image 0, kA (0.2) falls to kSixTenths (0.3) by their overlap of 0.6, leaving boxes 1 and 2.
  // In image 1, boxes 2 and 0 remain in score order, and with N = 3 their entries are 3 + 2 = 5
  // and 3 + 0 = 3.
  Call c = Prepare({{kA, far, kSixTenths}, {far, kA, kSixTenths}},
                   {{{0.2f, 0.9f, 0.3f}}, {{0.6f, 0.0f, 0.7f}}});
  ASSERT_EQ(Run(c, General(0.5f)), 0);
  EXPECT_EQ(Rows(c.dst), (std::vector<Row>{R(0, 0.9f, far), R(0, 0.3f, kSixTenths),
                                           R(0, 0.7f, kSixTenths), R(0, 0.6f, far)}));
  EXPECT_EQ(Indexes(c.index, 4), (std::vector<double>{1, 2, 5, 3}));
}

TEST_F(NmsTest, DirectPathCandidatesAndLimits) {
  // No two boxes overlap, so the expected rows depend on the threshold, the limit and the active
  // length, not on suppression.
  const Box b0 = {0, 0, 1, 1}, b1 = {2, 2, 3, 3}, b2 = {4, 4, 5, 5}, b3 = {6, 6, 7, 7};
  struct Case {
    const char* title;
    float score_thresh;
    int keep_top_k;
    int active;  // of the scores' third dimension
    std::vector<Row> expected;
  };
  // Threshold 0 does not filter here: even -1.0 is kept. The cases with -5.0 admit all the scores
  // by value, so what is missing from their rows is due to the active length or the limit.
  const Case cases[] = {
      {"threshold 0 takes every box",
       0.0f,
       -1,
       4,
       {R(0, 0.5f, b2), R(0, 0.0f, b1), R(0, -0.25f, b0), R(0, -1.0f, b3)}},
      {"a NaN threshold takes every box",
       NAN,
       -1,
       4,
       {R(0, 0.5f, b2), R(0, 0.0f, b1), R(0, -0.25f, b0), R(0, -1.0f, b3)}},
      {"a positive threshold filters", 0.1f, -1, 4, {R(0, 0.5f, b2)}},
      {"the active length counts the boxes", -5.0f, -1, 2, {R(0, 0.0f, b1), R(0, -0.25f, b0)}},
      {"a class stops at keep_top_k",
       -5.0f,
       3,
       4,
       {R(0, 0.5f, b2), R(0, 0.0f, b1), R(0, -0.25f, b0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Call call = Prepare({{b0, b1, b2, b3}}, {{{-0.25f, 0.0f, 0.5f, -1.0f}}});
    // Just the scores are narrowed; the boxes keep their full length. With 2 active, boxes 0 and 1
    // are candidates and the 0.5 of box 2 is never seen.
    ASSERT_EQ(QVOP_Matrix_SetActiveRange(call.scores.matrix, 2, 0, c.active), 0);
    NmsParam p = Direct(0.5f);
    p.score_thresh = c.score_thresh;
    p.keep_top_k = c.keep_top_k;
    ASSERT_EQ(Run(call, p), 0);
    EXPECT_EQ(Rows(call.dst), c.expected);
  }
}

TEST_F(NmsTest, RefusalsWriteNothing) {
  // Eight coordinates per box: a warning on both paths.
  for (bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct path" : "general path");
    // Replaces the boxes alone, so the scores and outputs stay valid and the box dimension is the
    // one reason for the refusal.
    void* boxes = Matrix({1, 2, 8}, QVOP_MATRIX_32F);
    Call c = Prepare({{kA, kA}}, {{{0.9f, 0.8f}}});
    void* src[2] = {boxes, c.scores.matrix};
    const NmsParam p = direct ? Direct(0.5f) : General(0.5f);
    // Drops earlier lines, so that the first line read below comes from this call. The ASSERT
    // before it matters, as indexing an empty list is undefined.
    ClearLog();
    EXPECT_EQ(QVIVS_ALG_Utils_Multiclass_Nms(handle_, src, c.dst.matrix, c.index.matrix, &p), -1);
    ASSERT_FALSE(Lines().empty());
    EXPECT_EQ(Lines()[0].level, "Warning");
    EXPECT_EQ(Lines()[0].function, "Multiclass_Nms");
    EXPECT_EQ(Lines()[0].message, "only support box_dim=4");
    EXPECT_TRUE(Untouched(c.dst));
  }
  // General path: a partially active third dimension.
  Call partial = Prepare({{kA, kA, kA}}, {{{0.9f, 0.8f, 0.7f}}});
  // Two of three boxes active: the direct path accepts such a range and counts two boxes, while
  // the general path refuses it.
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(partial.scores.matrix, 2, 0, 2), 0);
  EXPECT_EQ(Run(partial, General(0.5f)), -1);
  EXPECT_TRUE(Untouched(partial.dst));
  EXPECT_TRUE(Untouched(partial.index));
}

// Outputs too small, detections of the wrong kind, or boxes of fewer
// images than the scores: -2 before any row is written (direct path: the
// rows that fit are kept).
TEST_F(NmsTest, OutputsThatWouldNotFitAreRefused) {
  // Three separate boxes with positive scores give three detections, one more than the outputs
  // that are too small can hold.
  const std::vector<Box> apart = {{0, 0, 1, 1}, {2, 2, 3, 3}, {4, 4, 5, 5}};
  const std::vector<std::vector<float>> scores = {{0.9f, 0.8f, 0.7f}};
  struct Case {
    const char* title;
    std::vector<int> dst_sizes;
    int dst_type;
    int index_length;
  };
  // Each case spoils one property and leaves the others large enough, so a refusal can be traced
  // to it.
  const Case cases[] = {
      {"two detection rows for three", {2, 6}, QVOP_MATRIX_32F, 8},
      {"two index entries for three", {8, 6}, QVOP_MATRIX_32F, 2},
      {"five columns", {8, 5}, QVOP_MATRIX_32F, 8},
      {"8U detections", {8, 6}, QVOP_MATRIX_8U, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Call call = Prepare({apart}, {scores});
    call.dst = Make(c.dst_sizes, c.dst_type);
    call.index = Make({c.index_length}, QVOP_MATRIX_32S);
    ClearLog();
    // The general path must know the full count before it writes, so neither output may change,
    // even where two of the three rows would have fitted.
    EXPECT_EQ(RunDirectly(call, General(0.5f)), -2);
    EXPECT_EQ(Lines().size(), 1u);
    EXPECT_TRUE(Untouched(call.dst));
    EXPECT_TRUE(Untouched(call.index));
  }
  // Scores of two images, boxes of one.
  Call short_boxes = Prepare({apart}, {scores, scores});
  EXPECT_EQ(RunDirectly(short_boxes, Direct(0.5f)), -2);
  EXPECT_TRUE(Untouched(short_boxes.dst));
  // Direct path: two rows fit, the third is refused.
  Call direct = Prepare({apart}, {scores}, 2);
  ClearLog();
  EXPECT_EQ(RunDirectly(direct, Direct(0.5f)), -2);
  EXPECT_EQ(LastMessage(), "detection rows full after 2 rows\n");
  EXPECT_EQ(Rows(direct.dst), (std::vector<Row>{R(0, 0.9f, apart[0]), R(0, 0.8f, apart[1])}));
}

// The bounded selection (score_thresh < 0.03, 2 x top_k < N) equals the
// full stable sort cut to top_k, ties in ascending box order.
TEST_F(NmsTest, SelectionOfTheBestEqualsTheFullSort) {
  const unsigned seed = 5501u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < 40; ++round) {
    const int n = 10 + static_cast<int>(rng() % 60);
    // With n from 10 to 69, top_k is at most n / 2 - 1, so 2 x top_k stays below n and each round
    // meets the condition for the bounded selection. A top_k of 0 can occur and expects an empty
    // result.
    const int top_k = static_cast<int>(rng() % static_cast<unsigned>(n / 2));
    std::vector<float> boxes(static_cast<size_t>(n) * 4), scores(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const float x = static_cast<float>(i) * 10;  // apart: nothing suppressed
      boxes[static_cast<size_t>(i) * 4 + 0] = x;
      boxes[static_cast<size_t>(i) * 4 + 1] = 0;
      boxes[static_cast<size_t>(i) * 4 + 2] = x + 5;
      boxes[static_cast<size_t>(i) * 4 + 3] = 5;
      // Six levels from 0 to 0.625 for at least ten boxes make ties certain. The zeros fall below
      // the threshold of 0.01, and no level lies near it.
      scores[static_cast<size_t>(i)] = static_cast<float>(rng() % 6) / 8;  // many ties
    }
    std::vector<int32_t> expected;
    for (int i = 0; i < n; ++i)
      if (scores[static_cast<size_t>(i)] > 0.01f) expected.push_back(i);
    // The indexes enter in ascending order and the sort is stable, so equal scores stay in
    // ascending box order before the cut to top_k.
    std::stable_sort(expected.begin(), expected.end(), [&](int32_t a, int32_t b) {
      return scores[static_cast<size_t>(a)] > scores[static_cast<size_t>(b)];
    });
    if (expected.size() > static_cast<size_t>(top_k)) expected.resize(static_cast<size_t>(top_k));
    EXPECT_EQ(algutils::class_nms(boxes.data(), n, scores.data(), top_k, 0.01f, 0.5f, 1.0f, 1),
              expected)
        << "round " << round;
  }
}

// NaN and infinities in scores and boxes: no crash, every row within the
// detection matrix and NaN never a kept score.
TEST_F(NmsTest, SeededRandomNonFiniteInputs) {
  const unsigned seed = 5502u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const float specials[] = {NAN, INFINITY, -INFINITY};
  // About one value in eight is NaN or an infinity; the others lie from 0 up to, but not
  // including, scale.
  auto value = [&](float scale) {
    return rng() % 8 == 0 ? specials[rng() % 3] : static_cast<float>(rng() % 1000) / 1000 * scale;
  };
  for (int round = 0; round < 40; ++round) {
    const int batch = 1 + static_cast<int>(rng() % 2), classes = 1 + static_cast<int>(rng() % 3);
    const int n = 1 + static_cast<int>(rng() % 12);
    std::vector<std::vector<Box>> boxes(static_cast<size_t>(batch));
    std::vector<std::vector<std::vector<float>>> scores(static_cast<size_t>(batch));
    for (int b = 0; b < batch; ++b) {
      for (int i = 0; i < n; ++i) {
        // Separate declarators, and the braces below, fix the order of the draws, so the seed
        // gives the same boxes with any compiler. A special corner carries over to the far one:
        // NaN + 5 is NaN, and infinity minus infinity is NaN too.
        const float x = value(50), y = value(50);
        boxes[static_cast<size_t>(b)].push_back({x, y, x + value(20), y + value(20)});
      }
      for (int c = 0; c < classes; ++c) {
        std::vector<float> row;
        for (int i = 0; i < n; ++i) row.push_back(value(1));
        scores[static_cast<size_t>(b)].push_back(row);
      }
    }
    NmsParam p = round % 2 == 0 ? General(0.5f) : Direct(0.5f);
    // The ranges are -1 to 3 here and -1 to 4 for keep_top_k, so no limit, a limit of zero and
    // small limits all come within reach.
    p.top_k = static_cast<int32_t>(rng() % 5) - 1;
    p.keep_top_k = static_cast<int32_t>(rng() % 6) - 1;
    p.score_thresh = round % 3 == 0 ? -1.0f : 0.2f;
    // Rounds divisible by 4 are even and so use the general path; a shrinking threshold is never
    // combined with the direct path here.
    p.eta = round % 4 == 0 ? 0.7f : 1.0f;
    // Each box can be kept at most once per class, so this many rows hold any result and the call
    // must return 0 rather than refuse for lack of room.
    const int rows = batch * classes * n;
    Call call = Prepare(boxes, scores, rows);
    ASSERT_EQ(Run(call, p), 0) << "round " << round;
    ASSERT_LE(Active(call.dst), rows);
    // A comparison with NaN is false, so NaN cannot pass a threshold of 0.2. The rounds with -1
    // are left out because a threshold that is not positive may take every box, NaN scores
    // included.
    if (p.score_thresh > 0) {
      for (const Row& row : Rows(call.dst)) EXPECT_FALSE(isnan(row[1])) << "round " << round;
    }
  }
}

TEST_F(NmsTest, EveryUnitOfTheChipPlatformRunsThePlainKernel) {
  ExpectEveryChipUnitRuns<algutils::Op::Multiclass_Nms>(
      &algutils::Multiclass_Nms_c, [&](void* chip) {
        // The fixture's Run is bound to its own handle, so the call is written out here with the
        // handle passed in. The rows are checked as well as the result, since a return of 0 alone
        // would not show that box 1 was suppressed.
        Call c = Prepare({{kA, kSixTenths}}, {{{0.9f, 0.8f}}});
        void* src[2] = {c.boxes.matrix, c.scores.matrix};
        const NmsParam p = General(0.5f);
        const int result =
            QVIVS_ALG_Utils_Multiclass_Nms(chip, src, c.dst.matrix, c.index.matrix, &p);
        EXPECT_EQ(Rows(c.dst), (std::vector<Row>{R(0, 0.9f, kA)}));
        return result;
      });
}

}  // namespace nms_test
