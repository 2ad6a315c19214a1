// YOLO box selection on hand-made candidate arrays: the axis-aligned
// overlap, both suppressions, compaction, and the two row writers with
// their best-rows rule, cell ids of NCHW/NHWC layers, angles and polygons.
#include "algutils/YoloPostProc_c.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "algutils_handle_fixture.h"
#include "qvivs_alg_utils_ops_detect.h"

namespace yolo_post_proc_test {

using algutils::yolo_candidate;
using namespace algutils::yolo;

constexpr int kV5 = QVIVS_ALG_UTILS_YOLOPOST_YoloV5;
constexpr int kPoly = QVIVS_ALG_UTILS_YOLOPOST_Yolo_Poly;
constexpr int kRot = QVIVS_ALG_UTILS_YOLOPOST_YoloV5_Rot180;

// Candidates with their class slots, made by hand.
class Candidates {
 public:
  Candidates(int count, int classes)
      : classes_(classes),
        list_(static_cast<size_t>(count)),
        slots_(static_cast<size_t>(count * classes), 0.0f) {
    for (int i = 0; i < count; ++i) {
      list_[static_cast<size_t>(i)] = yolo_candidate{};
      list_[static_cast<size_t>(i)].class_scores = &slots_[static_cast<size_t>(i * classes)];
    }
  }
  // An axis-aligned box.
  yolo_candidate& Box(int i, float cx, float cy, float w, float h, float score, int class_id = 0) {
    yolo_candidate& c = list_[static_cast<size_t>(i)];
    c.vals[0] = cx;
    c.vals[1] = cy;
    c.vals[4] = w;
    c.vals[5] = h;
    c.score = score;
    c.class_id = static_cast<int16_t>(class_id);
    return c;
  }
  // Multi-object box with its class slots; live_classes counts those above 0.
  yolo_candidate& MultiBox(int i, float cx, float cy, float w, float h,
                           const std::vector<float>& slots) {
    yolo_candidate& c = Box(i, cx, cy, w, h, 1.0f, -1);
    c.live_classes = 0;
    for (int k = 0; k < classes_; ++k) {
      c.class_scores[k] = slots[static_cast<size_t>(k)];
      if (slots[static_cast<size_t>(k)] > 0) ++c.live_classes;
    }
    return c;
  }
  yolo_candidate* data() { return list_.data(); }
  yolo_candidate& operator[](int i) { return list_[static_cast<size_t>(i)]; }
  int count() const { return static_cast<int>(list_.size()); }
  float Slot(int i, int k) const { return slots_[static_cast<size_t>(i * classes_ + k)]; }

 private:
  int classes_;
  std::vector<yolo_candidate> list_;
  std::vector<float> slots_;
};

std::vector<float> Scores(Candidates& c) {
  std::vector<float> out;
  for (int i = 0; i < c.count(); ++i) out.push_back(c[i].score);
  return out;
}

TEST(YoloOverlap, AxisAlignedBoxesByCentreAndSize) {
  const struct {
    const char* name;
    float a[4];  // cx, cy, w, h
    float b[4];
    float iou;
  } cases[] = {
      {"identical", {5, 5, 4, 2}, {5, 5, 4, 2}, 1.0f},
      {"half offset", {0, 0, 2, 2}, {1, 0, 2, 2}, 2.0f / 6.0f},
      {"touching edge", {0, 0, 2, 2}, {2, 0, 2, 2}, 0.0f},
      {"apart in y", {0, 0, 2, 2}, {0, 5, 2, 2}, 0.0f},
      // Containment: the intersection is the smaller box.
      {"contained", {0, 0, 10, 10}, {1, 1, 2, 4}, 8.0f / 100.0f},
      {"contained other way", {1, 1, 2, 4}, {0, 0, 10, 10}, 8.0f / 100.0f},
  };
  for (const auto& c : cases) {
    Candidates list(2, 1);
    list.Box(0, c.a[0], c.a[1], c.a[2], c.a[3], 1);
    list.Box(1, c.b[0], c.b[1], c.b[2], c.b[3], 1);
    EXPECT_FLOAT_EQ(CandidateOverlap(list[0], list[1], 0, kV5), c.iou) << c.name;
  }
}

TEST(YoloOverlap, PolygonsAndRotatedBoxesUseTheirOwnMeasures) {
  Candidates list(2, 1);
  const float square[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  const float shifted[8] = {0.5f, 0, 1.5f, 0, 1.5f, 1, 0.5f, 1};
  memcpy(list[0].vals, square, sizeof(square));
  memcpy(list[1].vals, shifted, sizeof(shifted));
  EXPECT_NEAR(CandidateOverlap(list[0], list[1], 0, kPoly), 1.0f / 3.0f, 1e-6);
  // The same box at 0 and 90 degrees with exchanged sizes: identical only
  // when the angle (vals[2]) is honoured.
  list.Box(0, 10, 10, 8, 2, 1).vals[2] = 0;
  list.Box(1, 10, 10, 2, 8, 1).vals[2] = 90;
  EXPECT_NEAR(CandidateOverlap(list[0], list[1], kAngleBins, kRot), 1.0f, 1e-6);
  EXPECT_NEAR(CandidateOverlap(list[0], list[1], 0, kV5), 4.0f / 28.0f, 1e-6);
}

struct SingleCase {
  const char* name;
  float nms_all;
  std::vector<float> nms_class;           // empty: none
  std::vector<std::vector<float>> boxes;  // cx, cy, w, h, score, class
  std::vector<float> scores;              // after suppression
};

TEST(YoloSuppressSingle, DecodingOrderRules) {
  const SingleCase cases[] = {
      {"equal scores keep the earlier",
       0.5f,
       {},
       {{0, 0, 10, 10, 0.7f, 0}, {1, 0, 10, 10, 0.7f, 0}},
       {0.7f, 0}},
      {"lower later box dies",
       0.5f,
       {},
       {{0, 0, 10, 10, 0.6f, 0}, {1, 0, 10, 10, 0.8f, 1}},
       {0, 0.8f}},
      // IoU 1/3 equal to the threshold is no conflict.
      {"iou at threshold",
       2.0f / 6.0f,
       {},
       {{0, 0, 2, 2, 0.6f, 0}, {1, 0, 2, 2, 0.8f, 0}},
       {0.6f, 0.8f}},
      // IoU 0.6 (shift 2.5 of 10): class thresholds 0.5 decide per class.
      {"class threshold",
       1.0f,
       {0.5f, 0.5f},
       {{0, 0, 10, 10, 0.9f, 0}, {2.5f, 0, 10, 10, 0.8f, 0}, {2.5f, 0, 10, 10, 0.7f, 1}},
       {0.9f, 0, 0.7f}},
      // Rectangles touching along an edge are never compared, even when a
      // negative class threshold would make IoU 0 a conflict.
      {"touching never compared",
       0.5f,
       {-1.0f},
       {{0, 0, 2, 2, 0.9f, 0}, {2, 0, 2, 2, 0.8f, 0}},
       {0.9f, 0.8f}},
      // Box 0 loses to box 1 and no longer suppresses box 2, which
      // overlaps only box 0.
      {"a loser suppresses nothing more",
       0.3f,
       {},
       {{0, 0, 10, 10, 0.5f, 0}, {-4, 0, 10, 10, 0.9f, 0}, {4, 0, 10, 10, 0.1f, 0}},
       {0, 0.9f, 0.1f}},
  };
  for (const auto& c : cases) {
    Candidates list(static_cast<int>(c.boxes.size()), 2);
    for (int i = 0; i < list.count(); ++i) {
      const auto& b = c.boxes[static_cast<size_t>(i)];
      list.Box(i, b[0], b[1], b[2], b[3], b[4], static_cast<int>(b[5]));
    }
    std::vector<float> rects(static_cast<size_t>(4 * list.count()));
    SuppressSingle(list.data(), list.count(), c.nms_class.empty() ? nullptr : c.nms_class.data(),
                   static_cast<int>(c.nms_class.empty() ? 2 : c.nms_class.size()), c.nms_all, 0,
                   kV5, rects.data());
    EXPECT_EQ(Scores(list), c.scores) << c.name;
  }
}

TEST(YoloSuppressSingle, RotatedBoxesAreComparedAsRotated) {
  Candidates list(2, 1);
  // Thin boxes along x at 90 degrees stand upright: 4 apart they do not
  // meet, while unrotated they would overlap by 0.67.
  list.Box(0, 0, 0, 20, 2, 0.9f).vals[2] = 90;
  list.Box(1, 4, 0, 20, 2, 0.8f).vals[2] = 90;
  std::vector<float> rects(8);
  SuppressSingle(list.data(), 2, nullptr, 1, 0.1f, kAngleBins, kRot, rects.data());
  EXPECT_EQ(Scores(list), (std::vector<float>{0.9f, 0.8f}));
  list[1].vals[0] = 1;
  SuppressSingle(list.data(), 2, nullptr, 1, 0.1f, kAngleBins, kRot, rects.data());
  EXPECT_EQ(Scores(list), (std::vector<float>{0.9f, 0}));
}

TEST(YoloSuppressMulti, BestClassWholeBoxAndPerClassRules) {
  // Class id: the largest slot, the lowest index on ties.
  {
    Candidates list(1, 3);
    list.MultiBox(0, 0, 0, 2, 2, {0.4f, 0.6f, 0.6f});
    SuppressMulti(list.data(), 1, std::vector<float>{1, 1, 1}.data(), 3, 1.0f, 0, kV5);
    EXPECT_EQ(list[0].class_id, 1);
    EXPECT_EQ(list[0].score, 0.6f);
  }
  // IoU 0.6 above nms_all 0.5: the whole lower box dies; j on equal scores.
  {
    Candidates list(3, 2);
    list.MultiBox(0, 0, 0, 10, 10, {0.7f, 0.2f});
    list.MultiBox(1, 2.5f, 0, 10, 10, {0.7f, 0.3f});
    list.MultiBox(2, 40, 0, 10, 10, {0.5f, 0});
    const float nms_class[2] = {0.9f, 0.9f};
    SuppressMulti(list.data(), 3, nms_class, 2, 0.5f, 0, kV5);
    EXPECT_EQ(list[0].score, 0.7f);
    EXPECT_EQ(list[1].score, 0.0f);
    EXPECT_EQ(list[1].live_classes, 0);
    EXPECT_EQ(list[2].live_classes, 1);
  }
  // Per class at IoU 0.6 with thresholds {0.5, 0.7}: class 0's lower slot
  // dies (box 1's on equal slots), class 1 both survive.
  {
    Candidates list(2, 2);
    list.MultiBox(0, 0, 0, 10, 10, {0.6f, 0.3f});
    list.MultiBox(1, 2.5f, 0, 10, 10, {0.6f, 0.8f});
    const float nms_class[2] = {0.5f, 0.7f};
    SuppressMulti(list.data(), 2, nms_class, 2, 1.0f, 0, kV5);
    EXPECT_EQ(list.Slot(0, 0), 0.6f);
    EXPECT_EQ(list.Slot(1, 0), 0.0f);
    EXPECT_EQ(list[1].live_classes, 1);
    EXPECT_EQ(list.Slot(0, 1), 0.3f);
    EXPECT_EQ(list.Slot(1, 1), 0.8f);
    EXPECT_EQ(list[0].live_classes, 2);
  }
  // A box left without live classes dies (the earlier one here).
  {
    Candidates list(2, 2);
    list.MultiBox(0, 0, 0, 10, 10, {0.4f, 0});
    list.MultiBox(1, 2.5f, 0, 10, 10, {0.6f, 0.3f});
    const float nms_class[2] = {0.5f, 0.5f};
    SuppressMulti(list.data(), 2, nms_class, 2, 1.0f, 0, kV5);
    EXPECT_EQ(list[0].live_classes, 0);
    EXPECT_EQ(list[0].score, 0.0f);
    EXPECT_EQ(list[1].live_classes, 2);
  }
}

TEST(YoloSuppressMulti, BelowOneABoxKeepsOnlyItsBestClass) {
  const float nms_class[3] = {0.5f, 0.5f, 0.5f};
  for (float nms_all : {0.9f, 1.0f}) {
    Candidates list(1, 2);
    list.MultiBox(0, 0, 0, 10, 10, {0.3f, 0.8f});
    SuppressMulti(list.data(), 1, nms_class, 2, nms_all, 0, kV5);
    if (nms_all < 1.0f) {
      EXPECT_EQ(list[0].live_classes, 1);
      EXPECT_EQ(list.Slot(0, 0), 0.0f);
      EXPECT_EQ(list.Slot(0, 1), 0.8f);
    } else {
      EXPECT_EQ(list[0].live_classes, 2);
      EXPECT_EQ(list.Slot(0, 0), 0.3f);
    }
  }
  // The best class lost to a neighbour while two others live: the box keeps
  // its best surviving class instead of ending with none.
  Candidates list(2, 3);
  list.MultiBox(0, 0, 0, 10, 10, {0.9f, 0.0f, 0.0f});
  list.MultiBox(1, 2.5f, 0, 10, 10, {0.8f, 0.4f, 0.6f});
  SuppressMulti(list.data(), 2, nms_class, 3, 0.9f, 0, kV5);
  EXPECT_EQ(list[1].live_classes, 1);
  EXPECT_EQ(list[1].class_id, 2);
  EXPECT_EQ(list.Slot(1, 0), 0.0f);
  EXPECT_EQ(list.Slot(1, 1), 0.0f);
  EXPECT_EQ(list.Slot(1, 2), 0.6f);
}

TEST(YoloCompaction, KeepsOrderAndMovesClassSlots) {
  Candidates list(5, 2);
  const float scores[5] = {0, 0.5f, 0, 0.7f, 0.2f};
  for (int i = 0; i < 5; ++i) {
    list.Box(i, static_cast<float>(i), 0, 1, 1, scores[i]);
    list[i].class_scores[0] = 10.0f + i;
    list[i].class_scores[1] = 20.0f + i;
  }
  float* const own_slots = list[0].class_scores;
  ASSERT_EQ(CompactCandidates(list.data(), 5, 2), 3);
  const int from[3] = {1, 3, 4};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(list[k].vals[0], static_cast<float>(from[k])) << k;
    EXPECT_EQ(list.Slot(k, 0), 10.0f + from[k]) << k;
    EXPECT_EQ(list.Slot(k, 1), 20.0f + from[k]) << k;
  }
  EXPECT_EQ(list[0].class_scores, own_slots);
}

// Writers into result matrices, with layers whose steps give the cell ids.
class YoloWriterTest : public algutils_test::AlgUtilsObjectsTest {
 protected:
  struct Rows {
    uint8_t* base;
    int step;
  };
  Rows ResultRows(int rows, int words) {
    void* result = Matrix({rows, words}, QVOP_MATRIX_32F);
    auto* base = static_cast<uint8_t*>(QVOP_Matrix_Ptr(result, 0, 0));
    memset(base, 0xAB, static_cast<size_t>(rows * QVOP_Matrix_Step(result)));
    return {base, QVOP_Matrix_Step(result)};
  }
  static const qvivs_alg_utils_yolopost_result_t& Box(const Rows& r, int i) {
    return *reinterpret_cast<const qvivs_alg_utils_yolopost_result_t*>(r.base + r.step * i);
  }
  static const qvivs_alg_utils_yolopost_poly_result_t& Poly(const Rows& r, int i) {
    return *reinterpret_cast<const qvivs_alg_utils_yolopost_poly_result_t*>(r.base + r.step * i);
  }
};

TEST_F(YoloWriterTest, FullTableKeepsTheBestScoresReplacingTheFirstLowestInPlace) {
  void* layer = Matrix({1, 6, 4, 4}, QVOP_MATRIX_32F);
  void* layers[1] = {layer};
  const Rows rows = ResultRows(3, 19);
  const float scores[6] = {0.5f, 0.3f, 0.3f, 0.6f, 0.3f, 0.4f};
  Candidates list(6, 1);
  for (int i = 0; i < 6; ++i) list.Box(i, static_cast<float>(i), 0, 1, 1, scores[i]);
  const RowSink sink{rows.base, rows.step, 3, layers, 0, kV5};
  ASSERT_EQ(WriteSingleRows(sink, list.data(), 6), 3);
  // 0.6 replaces the first 0.3 (row 1); the 0.3 of box 4 equals the minimum
  // and does not replace; 0.4 replaces the remaining 0.3 (row 2).
  const float expected_cx[3] = {0, 3, 5};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Box(rows, i).cx, expected_cx[i]) << i;
  EXPECT_EQ(Box(rows, 1).score, 0.6f);
  EXPECT_EQ(Box(rows, 2).score, 0.4f);
  // Two rows: the second 0.4 equals the minimum and leaves its row alone.
  const RowSink two{rows.base, rows.step, 2, layers, 0, kV5};
  const float ties[3] = {0.5f, 0.4f, 0.4f};
  for (int i = 0; i < 3; ++i) list.Box(i, static_cast<float>(i), 0, 1, 1, ties[i]);
  ASSERT_EQ(WriteSingleRows(two, list.data(), 3), 2);
  EXPECT_EQ(Box(rows, 1).cx, 1.0f);
}

TEST_F(YoloWriterTest, BoxRowsCarryCellIdsOfPaddedNchwAndNhwcLayers) {
  // NCHW with rows padded to 7 elements; NHWC dense with C = 6: 5 columns
  // of 6 channels, so a row holds 5 cells.
  void* nchw = Matrix({2, 6, 4, 5}, QVOP_MATRIX_32F, {6 * 4 * 7 * 4, 4 * 7 * 4, 7 * 4, 4});
  void* nhwc = Matrix({2, 6, 4, 5}, QVOP_MATRIX_32F, {4 * 5 * 6 * 4, 4, 5 * 6 * 4, 6 * 4});
  void* layers[2] = {nchw, nhwc};
  const Rows rows = ResultRows(4, 22);
  Candidates list(2, 1);
  yolo_candidate& a = list.Box(0, 0.25f, 0.5f, 0.125f, 0.0625f, 0.9f, 3);
  a.vals[2] = 17;
  a.batch_id = 1;
  a.layer_id = 0;
  a.anchor_id = 2;
  a.row = 3;
  a.col = 4;
  yolo_candidate& b = list.Box(1, 0.5f, 0.5f, 0.25f, 0.25f, 0.8f, 1);
  b.vals[2] = 33;
  b.layer_id = 1;
  b.row = 2;
  b.col = 1;
  RowSink sink{rows.base, rows.step, 4, layers, 0, kV5};
  ASSERT_EQ(WriteSingleRows(sink, list.data(), 2), 2);
  const auto& r0 = Box(rows, 0);
  EXPECT_EQ(r0.cx, 0.25f);
  EXPECT_EQ(r0.cy, 0.5f);
  EXPECT_EQ(r0.w, 0.125f);
  EXPECT_EQ(r0.h, 0.0625f);
  EXPECT_EQ(r0.score, 0.9f);
  EXPECT_EQ(r0.class_id, 3);
  EXPECT_EQ(r0.batch_id, 1);
  EXPECT_EQ(r0.layer_id, 0);
  EXPECT_EQ(r0.cell_id, 3 * 7 + 4);
  EXPECT_EQ(r0.anchor_id, 2);
  EXPECT_EQ(r0.angle, 0.0f);
  EXPECT_EQ(Box(rows, 1).cell_id, 2 * 5 + 1);
  // The words after the record are not the writer's.
  uint32_t word = 0;
  memcpy(&word, &r0.user_data_offset, 4);
  EXPECT_EQ(word, 0xABABABABu);
  // With 180 angle bins the angle is vals[2].
  sink.angle_bins = kAngleBins;
  sink.proc_type = kRot;
  ASSERT_EQ(WriteSingleRows(sink, list.data(), 2), 2);
  EXPECT_EQ(Box(rows, 0).angle, 17.0f);
  EXPECT_EQ(Box(rows, 1).angle, 33.0f);
}

TEST_F(YoloWriterTest, PolygonRowsHoldCornersThenScoreToAnchor) {
  void* layer = Matrix({1, 14, 3, 3}, QVOP_MATRIX_32F);
  void* layers[1] = {layer};
  const Rows rows = ResultRows(2, 25);
  Candidates list(1, 1);
  yolo_candidate& c = list.Box(0, 0, 0, 0, 0, 0.75f, 4);
  for (int k = 0; k < 8; ++k) c.vals[k] = 0.1f * static_cast<float>(k + 1);
  c.batch_id = 0;
  c.layer_id = 0;
  c.anchor_id = 1;
  c.row = 2;
  c.col = 1;
  const RowSink sink{rows.base, rows.step, 2, layers, 0, kPoly};
  ASSERT_EQ(WriteSingleRows(sink, list.data(), 1), 1);
  const auto& row = Poly(rows, 0);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(row.points[k], 0.1f * static_cast<float>(k + 1)) << k;
  const auto* words = reinterpret_cast<const int32_t*>(&row);
  float score = 0;
  memcpy(&score, &words[8], 4);
  EXPECT_EQ(score, 0.75f);
  EXPECT_EQ(words[9], 4);
  EXPECT_EQ(words[10], 0);
  EXPECT_EQ(words[11], 0);
  EXPECT_EQ(words[12], 2 * 3 + 1);
  EXPECT_EQ(words[13], 1);
}

TEST_F(YoloWriterTest, MultiWriterEmitsOneRowPerLiveClassInClassOrder) {
  void* layer = Matrix({1, 9, 2, 2}, QVOP_MATRIX_32F);
  void* layers[1] = {layer};
  const Rows rows = ResultRows(3, 19);
  Candidates list(3, 3);
  list.MultiBox(0, 1, 1, 1, 1, {0.2f, 0, 0.7f});
  list.MultiBox(1, 2, 2, 1, 1, {0.9f, 0.9f, 0});
  list[1].score = 0;  // suppressed: no rows
  list.MultiBox(2, 3, 3, 1, 1, {0, 0.5f, 0});
  const RowSink sink{rows.base, rows.step, 3, layers, 0, kV5};
  ASSERT_EQ(WriteMultiRows(sink, list.data(), 3, 3), 3);
  const struct {
    float cx;
    float score;
    int class_id;
  } expected[3] = {{1, 0.2f, 0}, {1, 0.7f, 2}, {3, 0.5f, 1}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Box(rows, i).cx, expected[i].cx) << i;
    EXPECT_EQ(Box(rows, i).score, expected[i].score) << i;
    EXPECT_EQ(Box(rows, i).class_id, expected[i].class_id) << i;
  }
  // Two rows only: the 0.5 of box 2 replaces the 0.2 row.
  const RowSink two{rows.base, rows.step, 2, layers, 0, kV5};
  ASSERT_EQ(WriteMultiRows(two, list.data(), 3, 3), 2);
  EXPECT_EQ(Box(rows, 0).score, 0.5f);
  EXPECT_EQ(Box(rows, 1).score, 0.7f);
}

}  // namespace yolo_post_proc_test
