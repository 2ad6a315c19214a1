// YOLO post-processing. Box selection on hand-made candidate arrays: the
// axis-aligned overlap, both suppressions, compaction, and the two row
// writers with their best-rows rule, cell ids of NCHW/NHWC layers, angles
// and polygons. The kernel on hand-made layers: refusals, element types and
// storage orders, windows, scoring, decoding of each version, corrections,
// user values, the public call, and seeded random layers.
#include "algutils/YoloPostProc_c.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "algutils/binary16.h"
#include "algutils_handle_fixture.h"
#include "ops_fixture.h"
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
  // Each candidate's class_scores points into this object's slots_, at i * classes, so the scores
  // of candidate i sit next to those of i + 1. The pointers hold only while slots_ keeps its
  // buffer: resize neither vector, and do not copy a Candidates, since the copy's pointers would
  // still lead into the source object.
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
    // Elements 0 and 1 of vals hold the centre and elements 4 and 5 the size. Whatever was in
    // elements 2, 3, 6 and 7, in live_classes or in the slots stays there, so a test that reuses
    // an index after writing a polygon or an angle has to set vals[2] itself.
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
    // Score 1 and class -1 are only starting values. The non-zero score marks the box as alive,
    // and SuppressMulti is expected to replace both with the best slot and its index. Because
    // live_classes starts at 0 and is counted again, an index can be filled a second time.
    yolo_candidate& c = Box(i, cx, cy, w, h, 1.0f, -1);
    c.live_classes = 0;
    // Reads exactly classes_ entries, so slots must have at least that many. A slot of 0 means the
    // class is absent or suppressed and is not counted: {0.2, 0, 0.7} gives two live classes.
    for (int k = 0; k < classes_; ++k) {
      c.class_scores[k] = slots[static_cast<size_t>(k)];
      if (slots[static_cast<size_t>(k)] > 0) ++c.live_classes;
    }
    return c;
  }
  yolo_candidate* data() { return list_.data(); }
  yolo_candidate& operator[](int i) { return list_[static_cast<size_t>(i)]; }
  int count() const { return static_cast<int>(list_.size()); }
  // Looks the value up by storage position instead of following class_scores. That lets the
  // compaction test tell values that were really moved from a pointer that was merely redirected.
  float Slot(int i, int k) const { return slots_[static_cast<size_t>(i * classes_ + k)]; }

 private:
  int classes_;
  std::vector<yolo_candidate> list_;
  std::vector<float> slots_;
};

// Lists the scores in candidate order. Suppression marks a dropped box with score 0 and leaves it
// in place, so one comparison shows both which boxes died and that the survivors kept their
// scores.
std::vector<float> Scores(Candidates& c) {
  std::vector<float> out;
  for (int i = 0; i < c.count(); ++i) out.push_back(c[i].score);
  return out;
}

// Expected values are intersection over union worked by hand. For the half offset, two 2 x 2 boxes
// share a strip of 1 x 2, so the intersection is 2, the union 4 + 4 - 2 = 6 and the result 1/3.
// The containment pair is tried both ways round to show that the measure does not depend on
// argument order.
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
    // With 0 angle bins and a type that is not a polygon, the overlap is measured on plain
    // centre-and-size boxes.
    EXPECT_FLOAT_EQ(CandidateOverlap(list[0], list[1], 0, kV5), c.iou) << c.name;
  }
}

TEST(YoloOverlap, PolygonsAndRotatedBoxesUseTheirOwnMeasures) {
  Candidates list(2, 1);
  // Polygon candidates use all eight elements of vals as x, y corner pairs. Two unit squares half
  // a unit apart share 0.5 of a union of 1.5, which is the 1/3 expected below.
  const float square[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  const float shifted[8] = {0.5f, 0, 1.5f, 0, 1.5f, 1, 0.5f, 1};
  memcpy(list[0].vals, square, sizeof(square));
  memcpy(list[1].vals, shifted, sizeof(shifted));
  EXPECT_NEAR(CandidateOverlap(list[0], list[1], 0, kPoly), 1.0f / 3.0f, 1e-6);
  // The same box at 0 and 90 degrees with exchanged sizes: identical only
  // when the angle (vals[2]) is honoured.
  list.Box(0, 10, 10, 8, 2, 1).vals[2] = 0;
  // The angle is assigned explicitly on both boxes because the polygon corners copied in earlier
  // are still in vals[2], which Box does not clear. A size of 2 x 8 turned by 90 degrees covers
  // the same area as 8 x 2 at 0 degrees.
  list.Box(1, 10, 10, 2, 8, 1).vals[2] = 90;
  EXPECT_NEAR(CandidateOverlap(list[0], list[1], kAngleBins, kRot), 1.0f, 1e-6);
  // The same two candidates with 0 angle bins: the angle is ignored, so an 8 x 2 box crosses a 2 x
  // 8 box in a 2 x 2 square. That is 4 / (16 + 16 - 4), far from the 1 of the rotated measure.
  EXPECT_NEAR(CandidateOverlap(list[0], list[1], 0, kV5), 4.0f / 28.0f, 1e-6);
}

// One suppression run. The position in boxes is the decoding order, which settles ties, and scores
// has one entry per box at the same position, 0 for a box that was dropped.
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
    // The caller provides the working array for the boxes' rectangles, four floats per candidate.
    // Its contents are not checked here.
    std::vector<float> rects(static_cast<size_t>(4 * list.count()));
    // A null pointer stands for no class thresholds, and the class count is then 2. Otherwise the
    // count is the length of the threshold list, so class ids in a case must stay below that
    // length. In the class threshold case nms_all is 1, so even the two identical boxes of
    // different classes both live.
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
  // Taken as unrotated, these 20 x 2 boxes would share 16 x 2 = 32 of a union of 48. Upright they
  // are only 2 wide, so a distance of 4 leaves a gap between them.
  list.Box(1, 4, 0, 20, 2, 0.8f).vals[2] = 90;
  std::vector<float> rects(8);
  SuppressSingle(list.data(), 2, nullptr, 1, 0.1f, kAngleBins, kRot, rects.data());
  EXPECT_EQ(Scores(list), (std::vector<float>{0.9f, 0.8f}));
  // The first call dropped nothing, so the list can be used again with both scores intact. At a
  // distance of 1 the upright boxes share 1 x 20 = 20 of 60, and 1/3 is above the threshold of
  // 0.1.
  list[1].vals[0] = 1;
  SuppressSingle(list.data(), 2, nullptr, 1, 0.1f, kAngleBins, kRot, rects.data());
  EXPECT_EQ(Scores(list), (std::vector<float>{0.9f, 0}));
}

// Walks SuppressMulti through its stages one block at a time: choice of the best class, dropping
// of whole boxes by nms_all, dropping of single class slots by the class thresholds, and the death
// of a box whose last slot went. Each block sets the thresholds of the other stages so high that
// they cannot act.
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
    // Class thresholds of 0.9 lie above the IoU of 0.6, so nothing but nms_all can remove a box in
    // this block. Box 2 stands 40 away and shows that a box without neighbours is left alone.
    const float nms_class[2] = {0.9f, 0.9f};
    SuppressMulti(list.data(), 3, nms_class, 2, 0.5f, 0, kV5);
    EXPECT_EQ(list[0].score, 0.7f);
    EXPECT_EQ(list[1].score, 0.0f);
    // A box dropped as a whole loses its live count together with its score, which keeps the two
    // marks of a dead box consistent.
    EXPECT_EQ(list[1].live_classes, 0);
    EXPECT_EQ(list[2].live_classes, 1);
  }
  // Per class at IoU 0.6 with thresholds {0.5, 0.7}: class 0's lower slot
  // dies (box 1's on equal slots), class 1 both survive.
  {
    Candidates list(2, 2);
    list.MultiBox(0, 0, 0, 10, 10, {0.6f, 0.3f});
    list.MultiBox(1, 2.5f, 0, 10, 10, {0.6f, 0.8f});
    // One IoU of 0.6 gives two outcomes: it exceeds the 0.5 of class 0 but not the 0.7 of class 1.
    // With nms_all at 1 neither the whole-box rule nor the reduction to one class interferes, so
    // box 0 can keep both of its classes.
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
    // Box 0 holds only class 0, and its 0.4 loses to the 0.6 of box 1. That was its last live
    // class, so its score must go to 0 as well, or later steps would still take it for a live box.
    const float nms_class[2] = {0.5f, 0.5f};
    SuppressMulti(list.data(), 2, nms_class, 2, 1.0f, 0, kV5);
    EXPECT_EQ(list[0].live_classes, 0);
    EXPECT_EQ(list[0].score, 0.0f);
    EXPECT_EQ(list[1].live_classes, 2);
  }
}

TEST(YoloSuppressMulti, BelowOneABoxKeepsOnlyItsBestClass) {
  const float nms_class[3] = {0.5f, 0.5f, 0.5f};
  // The list holds a single box, so no neighbour can take a slot from it. Any slot that disappears
  // was removed by the reduction to the best class, which applies at nms_all 0.9 and not at 1.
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
  // The IoU of 0.6 is below nms_all 0.9, so box 1 survives as a whole, but it is above the class
  // threshold of 0.5 and costs box 1 its class 0. The best class has to be chosen after that loss:
  // 0.6 of class 2 stays and 0.4 of class 1 is cleared. Choosing it beforehand would keep the
  // already cleared class 0.
  list.MultiBox(0, 0, 0, 10, 10, {0.9f, 0.0f, 0.0f});
  list.MultiBox(1, 2.5f, 0, 10, 10, {0.8f, 0.4f, 0.6f});
  SuppressMulti(list.data(), 2, nms_class, 3, 0.9f, 0, kV5);
  EXPECT_EQ(list[1].live_classes, 1);
  EXPECT_EQ(list[1].class_id, 2);
  EXPECT_EQ(list.Slot(1, 0), 0.0f);
  EXPECT_EQ(list.Slot(1, 1), 0.0f);
  EXPECT_EQ(list.Slot(1, 2), 0.6f);
}

// Candidates with score 0 are removed and the rest close up without changing order, which matters
// because order decides ties later. Here 1, 3 and 4 move to 0, 1 and 2.
TEST(YoloCompaction, KeepsOrderAndMovesClassSlots) {
  Candidates list(5, 2);
  const float scores[5] = {0, 0.5f, 0, 0.7f, 0.2f};
  for (int i = 0; i < 5; ++i) {
    list.Box(i, static_cast<float>(i), 0, 1, 1, scores[i]);
    // Each slot gets a number that tells its candidate and class, such as 13 for candidate 3,
    // class 0, so a slot copied from the wrong place is noticed.
    list[i].class_scores[0] = 10.0f + i;
    list[i].class_scores[1] = 20.0f + i;
  }
  // The slot values must be copied while each list position keeps its own class_scores pointer.
  // Copying the whole struct would make position 0 point at the slots of candidate 1, and two
  // positions could then end up sharing one row of slots.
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
  // The first byte of the result matrix and its row step in bytes, the form in which RowSink takes
  // them. Rows are found by step and not by record size, since a row may be wider than the record.
  struct Rows {
    uint8_t* base;
    int step;
  };
  Rows ResultRows(int rows, int words) {
    void* result = Matrix({rows, words}, QVOP_MATRIX_32F);
    auto* base = static_cast<uint8_t*>(QVOP_Matrix_Ptr(result, 0, 0));
    // Fills every row up to its full step with a recognisable byte, so that words the writers
    // leave alone can be checked afterwards.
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
  // The writers use the layer only for its steps, from which they work out cell ids. Its element
  // values play no part and are never set.
  void* layer = Matrix({1, 6, 4, 4}, QVOP_MATRIX_32F);
  void* layers[1] = {layer};
  const Rows rows = ResultRows(3, 19);
  const float scores[6] = {0.5f, 0.3f, 0.3f, 0.6f, 0.3f, 0.4f};
  Candidates list(6, 1);
  // The centre x carries the candidate's index, so the table shows which candidate ended up in
  // which row.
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
  // A second write starts again from row 0 and replaces what the first one left there. The
  // candidate list is reused as well; only its first three entries are passed on.
  const float ties[3] = {0.5f, 0.4f, 0.4f};
  for (int i = 0; i < 3; ++i) list.Box(i, static_cast<float>(i), 0, 1, 1, ties[i]);
  ASSERT_EQ(WriteSingleRows(two, list.data(), 3), 2);
  EXPECT_EQ(Box(rows, 1).cx, 1.0f);
}

TEST_F(YoloWriterTest, BoxRowsCarryCellIdsOfPaddedNchwAndNhwcLayers) {
  // NCHW with rows padded to 7 elements; NHWC dense with C = 6: 5 columns
  // of 6 channels, so a row holds 5 cells.
  void* nchw = Matrix({2, 6, 4, 5}, QVOP_MATRIX_32F, {6 * 4 * 7 * 4, 4 * 7 * 4, 7 * 4, 4});
  // The steps are 480 bytes per batch entry, 4 per channel, 120 per row and 24 per column. A row
  // therefore holds 120 / 24 = 5 cells, while the padded layer before it has 28 / 4 = 7 although
  // only 5 of them are real columns.
  void* nhwc = Matrix({2, 6, 4, 5}, QVOP_MATRIX_32F, {4 * 5 * 6 * 4, 4, 5 * 6 * 4, 6 * 4});
  void* layers[2] = {nchw, nhwc};
  // 22 words leave three beyond the 19 of the box record.
  const Rows rows = ResultRows(4, 22);
  Candidates list(2, 1);
  yolo_candidate& a = list.Box(0, 0.25f, 0.5f, 0.125f, 0.0625f, 0.9f, 3);
  // An angle value is put in before any angle bins are configured. The first write must ignore it
  // and report angle 0; the second, with 180 bins, must report it.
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
  // The cell id counts padding columns: row 3, column 4 gives 3 * 7 + 4 = 25, not 3 * 5 + 4 = 19.
  // A reader can multiply it by the element step to get back to the cell.
  EXPECT_EQ(r0.cell_id, 3 * 7 + 4);
  EXPECT_EQ(r0.anchor_id, 2);
  EXPECT_EQ(r0.angle, 0.0f);
  EXPECT_EQ(Box(rows, 1).cell_id, 2 * 5 + 1);
  // The words after the record are not the writer's.
  uint32_t word = 0;
  // The user data offset is still the fill pattern. Filling it in is left to the caller of the
  // writers.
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
  // Used only to set the score and the class. The box values it writes are overwritten by the
  // eight corners on the next line.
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
  // Reads the record as plain words so that the positions themselves are checked, not just the
  // field names: corners in words 0 to 7, then score, class, batch, layer, cell and anchor in
  // words 8 to 13.
  const auto* words = reinterpret_cast<const int32_t*>(&row);
  float score = 0;
  memcpy(&score, &words[8], 4);
  EXPECT_EQ(score, 0.75f);
  EXPECT_EQ(words[9], 4);
  EXPECT_EQ(words[10], 0);
  EXPECT_EQ(words[11], 0);
  // Row 2, column 1 of a dense 3 x 3 layer, so cell 7.
  EXPECT_EQ(words[12], 2 * 3 + 1);
  EXPECT_EQ(words[13], 1);
}

TEST_F(YoloWriterTest, MultiWriterEmitsOneRowPerLiveClassInClassOrder) {
  void* layer = Matrix({1, 9, 2, 2}, QVOP_MATRIX_32F);
  void* layers[1] = {layer};
  const Rows rows = ResultRows(3, 19);
  Candidates list(3, 3);
  // Slots equal to 0 produce no row, so this box gives two rows, for classes 0 and 2. Box 1 has
  // live slots too, but its score of 0 overrides them.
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
  // The row limit counts rows and not boxes. The two rows of box 0 fill the table with 0.2 and
  // 0.7, then the 0.5 of box 2 takes the place of 0.2, so row 0 now belongs to a later box than
  // row 1.
  ASSERT_EQ(WriteMultiRows(two, list.data(), 3, 3), 2);
  EXPECT_EQ(Box(rows, 0).score, 0.5f);
  EXPECT_EQ(Box(rows, 1).score, 0.7f);
}

}  // namespace yolo_post_proc_test

// ---- The kernel: driver, decoding, corrections and rows --------------------

namespace yolo_driver_test {

constexpr int kF32 = QVOP_MATRIX_32F;
constexpr int kQ12 = QVOP_MATRIX_32S_Q12;
// The number of fraction bits sits above the base type, from bit 12 on. With 8 of them one raw
// step is 1/256; Set reads the number back through QVOP_MATRIX_TYPE_QVAL.
constexpr int kS16Q8 = QVOP_MATRIX_16S | (8 << 12);
constexpr int kS16 = QVOP_MATRIX_16S;
constexpr int kF16 = QVOP_MATRIX_16F;
constexpr int kV2 = QVIVS_ALG_UTILS_YOLOPOST_YoloV2;
constexpr int kV3 = QVIVS_ALG_UTILS_YOLOPOST_YoloV3;
constexpr int kV5 = QVIVS_ALG_UTILS_YOLOPOST_YoloV5;

// kNchwPadded differs from kNchw only by three spare columns at the end of each row. They change
// the row length used for cell ids but hold no data that may be decoded.
enum class Order { kNchw, kNchwPadded, kNhwc };

// A layer tensor and the unit of its 16S elements when Q is 0.
struct LayerT {
  void* matrix = nullptr;
  int type = kF32;
  // Set divides by this only for 16S elements without fraction bits. It has to equal the scale
  // stored in the matrix, or the kernel would read back other values than the test wrote.
  float scale = 1.0f;
};

// Expected values are computed in double, apart from the float arithmetic of the kernel, and
// compared with a small tolerance.
double Sig(double t) { return 1.0 / (1.0 + exp(-t)); }

// Runs the kernel on layers filled by hand. A test builds a Config, creates layers with Layer,
// places candidates with Cell or Set, calls Result and then Run, and reads back ActiveRows and
// Row. Result must come before Run because Run writes into result_. A test that changes only the
// configuration may keep its layers but needs a new Result if old rows would disturb it.
class YoloKernelTest : public ops_test::OpsTestOf<> {
 protected:
  // N x C x H x W with every value `fill`; padded rows hold 3 spare columns.
  LayerT Layer(int n, int c, int h, int w, int type = kF32, Order order = Order::kNchw,
               float scale = 0.0f, float fill = -20.0f) {
    // The default fill of -20 puts the background far below ordinary thresholds, since its sigmoid
    // is about 2e-9. Only cells a test writes can then become candidates. It also fits the
    // narrowest signed type here: -20 in units of 1/256 is -5120.
    const int e = QVOP_Matrix_TypeElementSize(type);
    std::vector<int> steps;
    // The four steps are for batch, channel, row and column, in bytes. In NHWC order the channels
    // of one cell lie side by side, so the channel step is one element and the column step c
    // elements. For kNchw the list stays empty.
    if (order == Order::kNhwc) steps = {h * w * c * e, e, w * c * e, c * e};
    if (order == Order::kNchwPadded) steps = {c * h * (w + 3) * e, h * (w + 3) * e, (w + 3) * e, e};
    LayerT t;
    t.matrix = Matrix({n, c, h, w}, type, steps);
    t.type = type;
    // A scale of 0 means that none is set, so this helper cannot make a layer whose scale really
    // is 0. The scale must also be stored before the fill below, because Set converts with
    // t.scale.
    if (scale != 0.0f) {
      t.scale = scale;
      QVOP_Matrix_SetScaleAndBias(t.matrix, scale, 0.0f);
    }
    // Filling goes through Set, cell by cell, and so skips the spare columns of a padded layer.
    // They keep whatever the matrix held.
    for (int b = 0; b < n; ++b)
      for (int ch = 0; ch < c; ++ch)
        for (int r = 0; r < h; ++r)
          for (int col = 0; col < w; ++col) Set(t, b, ch, r, col, fill);
    return t;
  }
  // Writes `value` in the layer's own element domain.
  static void Set(const LayerT& t, int b, int ch, int r, int col, float value) {
    const int origin[5] = {0, 0, 0, 0, 0};
    // The address is built from the matrix's own byte steps, so the same code serves every storage
    // order.
    auto* base = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(t.matrix, origin));
    uint8_t* p = base + b * QVOP_Matrix_Stepi(t.matrix, 0) + ch * QVOP_Matrix_Stepi(t.matrix, 1) +
                 r * QVOP_Matrix_Stepi(t.matrix, 2) + col * QVOP_Matrix_Stepi(t.matrix, 3);
    if (QVOP_MATRIX_TYPE_BASE(t.type) == QVOP_MATRIX_32F) {
      memcpy(p, &value, 4);
    } else if (t.type == kQ12) {
      // Q12 stores multiples of 1/4096, rounded to the nearest: 1.5 becomes 6144. Raw values are
      // copied with memcpy, which makes no demand on alignment.
      const int32_t raw = static_cast<int32_t>(lrintf(value * 4096.0f));
      memcpy(p, &raw, 4);
    } else if (t.type == kF16) {
      const algutils::binary16 half = algutils::FloatToHalf(value);
      memcpy(p, &half, 2);
    } else if (QVOP_MATRIX_TYPE_BASE(t.type) == QVOP_MATRIX_16S) {
      const int q = QVOP_MATRIX_TYPE_QVAL(t.type);
      // The unit is a power of two if the type has fraction bits, otherwise the layer's scale.
      // Both 16S variants used here have a unit of 1/256, so 2.5 is stored as 640 in either. The
      // value must stay within 16 bits after division, here within about 128 in size.
      const float unit = q != 0 ? ldexpf(1.0f, -q) : t.scale;
      const int16_t raw = static_cast<int16_t>(lrintf(value / unit));
      memcpy(p, &raw, 2);
    } else {
      *p = static_cast<uint8_t>(value);
    }
  }
  // Consecutive channels of anchor a's block at one cell, from channel 0.
  static void Cell(const LayerT& t, int b, int a, int block, int r, int col,
                   const std::vector<float>& values) {
    // Each anchor owns `block` consecutive channels. With a block of 7, anchor 1 starts at channel
    // 7, and its objectness after four box values is channel 11.
    for (size_t k = 0; k < values.size(); ++k)
      Set(t, b, a * block + static_cast<int>(k), r, col, values[k]);
  }

  qvivs_alg_utils_yolopost_config_tag Config(int proc, int classes, float thresh = 0.3f) {
    // The returned configuration points into thresh_, a member of the fixture. A later call of
    // Config rewrites that vector, so only the most recent configuration has thresholds that can
    // be relied on.
    thresh_.assign(static_cast<size_t>(classes), thresh);
    qvivs_alg_utils_yolopost_config_tag c{};
    c.proc_type = proc;
    // Types 4 and 5, the Gaussian ones, have four uncertainties after the four box values, hence
    // eight coordinates per block instead of four.
    c.coords = (proc == 4 || proc == 5 || proc == 9) ? 8 : 4;
    c.classes = classes;
    c.nms_all = 0.45f;
    c.thresh = thresh_.data();
    // Picture and network have the same size, which makes the letterbox correction neutral.
    // Everything not set here is 0: no class thresholds, no user values, single-object mode and
    // one window over the whole batch.
    c.orig_width = c.net_width = 64;
    c.orig_height = c.net_height = 64;
    c.maxObjectNum = 10;
    return c;
  }
  // Rows of 0xCD bytes: words nobody writes stay so.
  void* Result(int rows, int user = 0, bool polygon = false) {
    // The words per row are those of a box or a polygon record plus one for each user value.
    const int words = (polygon ? 23 : 19) + user;
    result_ = Matrix({rows, words}, kF32);
    auto* base = static_cast<uint8_t*>(QVOP_Matrix_Ptr(result_, 0, 0));
    memset(base, 0xCD, static_cast<size_t>(rows) * static_cast<size_t>(QVOP_Matrix_Step(result_)));
    // Starts with an active range of no rows. After a refused call the range must still be empty,
    // which tells a refusal from a run that wrote rows.
    QVOP_Matrix_SetActiveRange(result_, 0, 0, 0);
    return result_;
  }
  int Run(const qvivs_alg_utils_yolopost_config_tag& config, const std::vector<LayerT>& layers,
          std::vector<const void*> anchors = {}, std::vector<uint32_t> numboxes = {}) {
    std::vector<void*> data;
    for (const auto& l : layers) data.push_back(l.matrix);
    // Without explicit anchors every layer gets the same anchors_, and without explicit counts one
    // anchor per cell. anchors_ holds three width and height pairs, so a test relying on it may
    // ask for at most three anchors per cell.
    if (anchors.empty()) anchors.assign(layers.size(), anchors_);
    if (numboxes.empty()) numboxes.assign(layers.size(), 1);
    // Calls the C kernel directly with the platform's first unit. The public operation and its
    // choice of a unit are tested separately.
    return algutils::YoloPostProcess_c(*platform_->units()[0], &config, data.data(), anchors.data(),
                                       static_cast<uint32_t>(data.size()), numboxes.data(),
                                       result_);
  }
  int ActiveRows() const {
    // Both start at -1, so a query that fills in nothing is not mistaken for an empty range.
    int start = -1;
    int length = -1;
    QVOP_Matrix_GetActiveRange(result_, 0, &start, &length);
    EXPECT_EQ(start, 0);
    return length;
  }
  const uint8_t* RowBytes(int i) const {
    return static_cast<const uint8_t*>(QVOP_Matrix_Ptr(result_, 0, 0)) +
           QVOP_Matrix_Step(result_) * i;
  }
  const qvivs_alg_utils_yolopost_result_t& Row(int i) const {
    return *reinterpret_cast<const qvivs_alg_utils_yolopost_result_t*>(RowBytes(i));
  }
  float UserValue(int row, int k) const {
    float v;
    // User values begin at byte 76, after 19 words. The tests expect the same offset in
    // user_data_offset for box rows and polygon rows, so this reader serves both.
    memcpy(&v, RowBytes(row) + 76 + 4 * k, 4);
    return v;
  }
  bool Untouched(int row) const {
    // Checks the first 76 bytes, the box record. One byte written there by a refused call is
    // enough to return false, unless it happens to equal the fill.
    for (int i = 0; i < 76; ++i)
      if (RowBytes(row)[i] != 0xCD) return false;
    return true;
  }

  // Storage behind the thresh pointer handed out by Config. It must live as long as the
  // configuration is used.
  std::vector<float> thresh_;
  void* result_ = nullptr;
  float anchors_[6] = {16, 8, 8, 16, 4, 2};
};

TEST_F(YoloKernelTest, MoreThanTenLayersAreRefusedTenAreDecoded) {
  for (int count : {11, 10}) {
    auto config = Config(kV5, 1);
    config.nms_all = 1.0f;  // identical boxes of all layers stay
    std::vector<LayerT> layers;
    for (int i = 0; i < count; ++i) {
      layers.push_back(Layer(1, 6, 2, 2));
      // Every layer gets the same candidate, so all boxes have equal scores and places. Only the
      // layer number tells the rows apart, and rows must appear in layer order.
      Cell(layers.back(), 0, 0, 6, 1, 1, {0, 0, 0, 0, 5, 5});
    }
    Result(12);
    ClearLog();
    if (count == 11) {
      EXPECT_EQ(Run(config, layers), -1);
      EXPECT_EQ(LastMessage(), "layer_num = 11 > MAX_YOLO_LAYER_NUM = 10 ,is not supported.\n");
      EXPECT_EQ(LastFunction(), "YoloPostProcess");
      // A refused call leaves the active range as well as the row bytes as they were.
      EXPECT_EQ(ActiveRows(), 0);
      EXPECT_TRUE(Untouched(0));
    } else {
      EXPECT_EQ(Run(config, layers), 0);
      ASSERT_EQ(ActiveRows(), 10);
      for (int i = 0; i < 10; ++i) EXPECT_EQ(Row(i).layer_id, i);
      EXPECT_TRUE(Messages().empty());
    }
  }
}

TEST_F(YoloKernelTest, MatrixGivenInputsWithoutHostDataAreRefused) {
  // With matrix input the anchor, class and suppression thresholds are passed as matrix handles
  // through pointers that otherwise lead to plain floats. The anchor matrix holds the single pair
  // 16 x 8.
  void* anchor_matrix = Matrix({1, 2}, kF32);
  static_cast<float*>(QVOP_Matrix_Ptr(anchor_matrix, 0, 0))[0] = 16;
  static_cast<float*>(QVOP_Matrix_Ptr(anchor_matrix, 0, 0))[1] = 8;
  void* thresh_matrix = Matrix({1, 2}, kF32);
  void* nms_matrix = Matrix({1, 2}, kF32);
  for (void* m : {thresh_matrix, nms_matrix}) {
    static_cast<float*>(QVOP_Matrix_Ptr(m, 0, 0))[0] = 0.3f;
    static_cast<float*>(QVOP_Matrix_Ptr(m, 0, 0))[1] = 0.3f;
  }
  const struct {
    const char* name;
    bool anchors_ok, thresh_ok, nms_ok;
    const char* message;
  } cases[] = {
      {"anchors", false, true, true, "layer_bias 0 is NULL\n"},
      {"thresh", true, false, true, "thresh is NULL\n"},
      {"nms", true, true, false, "nms_class is NULL\n"},
      {"all given", true, true, true, nullptr},
  };
  // Each refusal case has exactly one unusable input, so the message must name that one. The last
  // case shows that the same set-up runs when all three are usable.
  for (const auto& c : cases) {
    auto config = Config(kV5, 2);
    config.input_form = QVIVS_ALG_UTILS_YOLOPOST_INPUT_MATRIX;
    config.thresh = static_cast<const float*>(c.thresh_ok ? thresh_matrix : ops_test::NotAMatrix());
    config.nms_thresh = static_cast<const float*>(c.nms_ok ? nms_matrix : ops_test::NotAMatrix());
    LayerT layer = Layer(1, 7, 2, 2);
    Cell(layer, 0, 0, 7, 0, 0, {0, 0, 0, 0, 5, 5, -5});
    Result(10);
    ClearLog();
    const int ret = Run(config, {layer}, {c.anchors_ok ? anchor_matrix : ops_test::NotAMatrix()});
    if (c.message != nullptr) {
      EXPECT_EQ(ret, -1) << c.name;
      EXPECT_EQ(LastMessage(), c.message) << c.name;
      EXPECT_EQ(ActiveRows(), 0) << c.name;
      EXPECT_TRUE(Untouched(0)) << c.name;
    } else {
      EXPECT_EQ(ret, 0);
      ASSERT_EQ(ActiveRows(), 1);
      // YoloV5 multiplies the anchor by the square of twice the sigmoid. A raw 0 gives a factor of
      // 1, so the width is the 16 read from the matrix, over a network width of 64.
      EXPECT_FLOAT_EQ(Row(0).w, 16.0f / 64);  // the anchor from the matrix
    }
  }
}

// 64 million positions need more scratch than a 32-bit buffer holds: the
// size is worked out in 64 bits and refused before anything is written
// (the layer's storage is never touched).
TEST_F(YoloKernelTest, ScratchBeyondThirtyTwoBitsIsRefusedBeforeWriting) {
  auto config = Config(kV5, 1);
  // Built by hand because Layer would fill it, and that would touch all 8000 * 8000 * 6 elements.
  LayerT huge;
  huge.matrix = Matrix({1, 6, 8000, 8000}, kF32);
  Result(4);
  EXPECT_EQ(Run(config, {huge}), -1);
  EXPECT_EQ(ActiveRows(), 0);
  EXPECT_TRUE(Untouched(0));
}

TEST_F(YoloKernelTest, UnreadableLayersAreLoggedAndContributeNothing) {
  auto config = Config(kV5, 1);
  // Filled with 0 because an unsigned byte cannot hold the usual background of -20.
  LayerT bytes = Layer(1, 6, 2, 2, QVOP_MATRIX_8U, Order::kNchw, 0.0f, 0.0f);
  Result(10);
  // An element type the decoder cannot read is not a refusal here: the call logs it, returns 0 and
  // yields no rows from that layer. The anchor-free heads treat this differently and return -1.
  EXPECT_EQ(Run(config, {bytes}), 0);
  EXPECT_EQ(LastMessage(), "data_type = 0 is not supported.\n");
  EXPECT_EQ(ActiveRows(), 0);
}

// The same logical values in every element type and storage give the same
// rows; cell ids follow each layout's row length.
TEST_F(YoloKernelTest, ElementTypesAndStorageOrdersGiveTheSameRows) {
  struct Kind {
    const char* name;
    int type;
    float scale;
  };
  const Kind kinds[] = {{"32F", kF32, 0},
                        {"Q12", kQ12, 0},
                        {"16S Q8", kS16Q8, 0},
                        {"16S scaled", kS16, 1.0f / 256},
                        {"16F", kF16, 0}};
  const Order orders[] = {Order::kNchw, Order::kNchwPadded, Order::kNhwc};
  std::vector<qvivs_alg_utils_yolopost_result_t> reference;
  for (const Kind& kind : kinds) {
    for (Order order : orders) {
      auto config = Config(kV5, 2);
      // Four box values, the objectness and two classes.
      const int block = 7;
      LayerT layer = Layer(1, 2 * block, 3, 4, kind.type, order, kind.scale);
      // All values are multiples of 1/8, and so exact in half precision, Q8 and Q12. Every kind
      // therefore decodes the very same numbers, which is what allows the exact comparison further
      // down.
      Cell(layer, 0, 1, block, 2, 3, {0.5f, -0.25f, 0.125f, 0.25f, 2.5f, -1, 3});
      Cell(layer, 0, 0, block, 0, 1, {0, 0, 0, 0, 1.5f, 2, 2});
      Result(10);
      ASSERT_EQ(Run(config, {layer}, {}, {2}), 0) << kind.name;
      ASSERT_EQ(ActiveRows(), 2) << kind.name;
      // A padded row has three spare columns, so its length is 4 + 3 = 7. The cell at row 2,
      // column 3 is then number 17, and 11 in the other two orders.
      const int per_row = order == Order::kNchwPadded ? 7 : 4;
      // NCHW finds anchor 0 first, NHWC the cell (0, 1) first: both (0, 1).
      EXPECT_EQ(Row(0).cell_id, 0 * per_row + 1) << kind.name;
      EXPECT_EQ(Row(1).cell_id, 2 * per_row + 3) << kind.name;
      // The first combination, dense 32F, is checked against the formulas and then serves as the
      // reference. An error common to all types is caught here, and a difference between types by
      // the comparison.
      if (reference.empty()) {
        reference = {Row(0), Row(1)};
        EXPECT_FLOAT_EQ(reference[0].cx, 1.5f / 4);
        EXPECT_FLOAT_EQ(reference[0].cy, 0.5f / 3);
        EXPECT_FLOAT_EQ(reference[0].w, 16.0f / 64);
        EXPECT_NEAR(reference[0].score, Sig(2) * Sig(1.5), 1e-6);
        EXPECT_EQ(reference[0].class_id, 0);
        EXPECT_EQ(reference[1].class_id, 1);
        EXPECT_EQ(reference[1].anchor_id, 1);
        EXPECT_NEAR(reference[1].cx, (Sig(0.5) + 3) / 4, 1e-6);
        // Anchor 1 is 8 x 16, so the height starts from 16 and is scaled by the square of twice
        // the sigmoid of 0.25.
        EXPECT_NEAR(reference[1].h, 16 * pow(2 * Sig(0.25), 2) / 64, 1e-6);
      }
      for (int i = 0; i < 2; ++i) {
        const auto& r = Row(i);
        // Cell ids are left out of this comparison because they depend on the row length.
        const auto& e = reference[static_cast<size_t>(i)];
        EXPECT_EQ(r.cx, e.cx) << kind.name << " " << i;
        EXPECT_EQ(r.cy, e.cy) << kind.name << " " << i;
        EXPECT_EQ(r.w, e.w) << kind.name << " " << i;
        EXPECT_EQ(r.h, e.h) << kind.name << " " << i;
        EXPECT_EQ(r.score, e.score) << kind.name << " " << i;
        EXPECT_EQ(r.class_id, e.class_id) << kind.name << " " << i;
        EXPECT_EQ(r.anchor_id, e.anchor_id) << kind.name << " " << i;
        EXPECT_EQ(r.user_data_offset, 0) << kind.name << " " << i;
      }
    }
  }
}

// A 16S layer whose matrix scale is 0 dequantises everything to 0: with a
// threshold of 0 every position passes (the saturated prefilter), each
// scoring 0.25.
TEST_F(YoloKernelTest, PrefilterOfAZeroScaleLayerSaturates) {
  auto config = Config(kV5, 1, 0.0f);
  config.nms_all = 1.0f;
  LayerT layer = Layer(1, 6, 2, 2, kS16, Order::kNchw, 0.0f, 0.0f);
  // Layer treats a scale of 0 as not given, so the zero is stored in the matrix here.
  ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(layer.matrix, 0.0f, 0.0f), 0);
  Result(10);
  ASSERT_EQ(Run(config, {layer}), 0);
  // One row for each of the 2 x 2 positions. Every raw value decodes to 0, whose sigmoid is 0.5,
  // so objectness times class gives the 0.25.
  ASSERT_EQ(ActiveRows(), 4);
  EXPECT_EQ(Row(0).score, 0.25f);
  // Thresholds of 1 and above never pass.
  config = Config(kV5, 1, 1.0f);
  config.nms_all = 1.0f;
  Result(10);
  ASSERT_EQ(Run(config, {layer}), 0);
  EXPECT_EQ(ActiveRows(), 0);
}

// An objectness of -0.5 lies above the lowest logit threshold (-0.847 for
// 0.3) in every domain: integer layers compare their raw values with the
// threshold scaled into their unit, not with the logit itself.
TEST_F(YoloKernelTest, QuantisedLayersComparePrefilterInTheirOwnUnit) {
  const struct {
    const char* name;
    int type;
    float scale;
  } kinds[] = {{"32F", kF32, 0},
               {"Q12", kQ12, 0},
               {"16S Q8", kS16Q8, 0},
               {"16S scaled", kS16, 1.0f / 256},
               {"16F", kF16, 0}};
  // The raw objectness is -2048 in Q12 and -128 in units of 1/256. The threshold of -0.847 has to
  // become about -3470 and -217 in those units for the value to pass; compared with -0.847 itself
  // both would be rejected. The final score, about 0.36, is still above 0.3.
  for (const auto& kind : kinds) {
    auto config = Config(kV5, 1);
    LayerT layer = Layer(1, 6, 2, 2, kind.type, Order::kNchw, kind.scale);
    Cell(layer, 0, 0, 6, 1, 1, {0, 0, 0, 0, -0.5f, 3});
    Result(4);
    ASSERT_EQ(Run(config, {layer}), 0) << kind.name;
    ASSERT_EQ(ActiveRows(), 1) << kind.name;
    EXPECT_NEAR(Row(0).score, Sig(3) * Sig(-0.5), 1e-6) << kind.name;
  }
}

// Equal scores keep the first candidate: NCHW finds anchor 0 of cell 3
// before anchor 1 of cell 0, NHWC the other way round.
TEST_F(YoloKernelTest, ScanOrderOfEachStorageDecidesTies) {
  for (Order order : {Order::kNchw, Order::kNhwc}) {
    auto config = Config(kV5, 1);
    // With room for one row, the second candidate could enter only with a higher score. The two
    // have equal scores, so the row shows which was found first.
    config.maxObjectNum = 1;
    LayerT layer = Layer(1, 12, 2, 2, kF32, order);
    Cell(layer, 0, 0, 6, 1, 1, {0, 0, 0, 0, 5, 5});
    Cell(layer, 0, 1, 6, 0, 0, {0, 0, 0, 0, 5, 5});
    Result(1);
    // Equal anchor sizes keep the two candidates alike. Their boxes of 16 x 8 pixels sit in
    // opposite cells of 32 pixels and do not overlap, so suppression has no say in the result.
    float same_size[4] = {16, 8, 16, 8};
    ASSERT_EQ(Run(config, {layer}, {same_size}, {2}), 0);
    ASSERT_EQ(ActiveRows(), 1);
    EXPECT_EQ(Row(0).cell_id, order == Order::kNchw ? 3 : 0);
    EXPECT_EQ(Row(0).anchor_id, order == Order::kNchw ? 0 : 1);
  }
}

TEST_F(YoloKernelTest, BatchWindowsWriteTheirRowsOneAfterAnother) {
  auto config = Config(kV5, 1);
  config.nms_all = 1.0f;
  config.maxObjectNum = 2;
  LayerT layer = Layer(3, 6, 2, 2);
  // In entry 2 the objectness rises with the cell number. Its first two candidates fill the
  // window's two rows, and the third replaces the lower one in the first of them, hence cell 3
  // before cell 2 in the expected order.
  Cell(layer, 0, 0, 6, 0, 0, {0, 0, 0, 0, 4.5f, 5});
  Cell(layer, 2, 0, 6, 0, 1, {0, 0, 0, 0, 3, 5});
  Cell(layer, 2, 0, 6, 1, 0, {0, 0, 0, 0, 4, 5});
  Cell(layer, 2, 0, 6, 1, 1, {0, 0, 0, 0, 5, 5});
  // One entry per window: entry 1 writes nothing, entry 2 starts on row 1.
  config.batch_group_size = 1;
  // Three windows of at most two rows each need a table of six. Windows are packed without gaps:
  // the rows of entry 2 follow directly on the one row of entry 0.
  Result(6);
  ASSERT_EQ(Run(config, {layer}), 0);
  ASSERT_EQ(ActiveRows(), 3);
  const int batch_ids[3] = {0, 2, 2};
  const int cells[3] = {0, 3, 2};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Row(i).batch_id, batch_ids[i]) << i;
    EXPECT_EQ(Row(i).cell_id, cells[i]) << i;
  }
  // One window over all: the best two, the later replacing in place.
  config.batch_group_size = 0;
  Result(2);
  ASSERT_EQ(Run(config, {layer}), 0);
  ASSERT_EQ(ActiveRows(), 2);
  // Entry 0 scores highest until the last candidate arrives. Row 1 goes from cell 1 to cell 2 and
  // then to cell 3 of entry 2, while row 0 keeps its place although its score is no longer the
  // best.
  EXPECT_EQ(Row(0).batch_id, 0);
  EXPECT_EQ(Row(1).cell_id, 3);
  // Only entry 2, with its absolute index.
  config.batch_current = 1;
  // batch_current limits the run to one entry and batch_start selects which. The batch id written
  // is the index in the whole layer, 2, not the position in the window.
  config.batch_start = 2;
  Result(2);
  ASSERT_EQ(Run(config, {layer}), 0);
  ASSERT_EQ(ActiveRows(), 2);
  EXPECT_EQ(Row(0).batch_id, 2);
  EXPECT_EQ(Row(1).batch_id, 2);
}

// One raw block and the row expected from it. The block length also sets the number of channels,
// so an eight-coordinate version just lists more values.
struct DecodeCase {
  const char* name;
  int proc;
  int activation;
  std::vector<float> block;  // box values, objectness, class
  float cx, cy, w, h;
  double score;
};

// One candidate at (row 1, column 2) of a 2 x 4 grid, anchor (16, 8),
// network and picture 64 x 64.
TEST_F(YoloKernelTest, DecodingOfEachVersion) {
  // A raw 0 puts the centre in the middle of its cell: (0.5 + 2) / 4 and (0.5 + 1) / 2. The
  // sigmoid of ln 3 is 0.75, which the smooth activation stretches to 2 * 0.75 - 0.5 = 1, hence 3
  // / 4 and not 2.75 / 4. For sizes, YoloV4 and YoloV5 give 4 * 0.75 * 0.75 = 2.25 times the
  // anchor.
  const double s55 = Sig(5) * Sig(5);
  const DecodeCase cases[] = {
      {"YoloV2", kV2, 0, {0, 0, 0, 0, 5, 5}, 2.5f / 4, 1.5f / 2, 4, 4, Sig(5)},
      {"YoloV2 Gaussian",
       4,
       0,
       {0, 0, 0, 0, 0, 0, 0, 0, 5, 5},
       2.5f / 4,
       1.5f / 2,
       4,
       4,
       Sig(5) * 0.5},
      {"YoloV3", kV3, 0, {0, 0, 0, 0, 5, 5}, 2.5f / 4, 1.5f / 2, 0.25f, 0.125f, s55},
      {"YoloV3 smooth",
       kV3,
       1,
       {logf(3), logf(3), 0, 0, 5, 5},
       3.0f / 4,
       2.0f / 2,
       0.25f,
       0.125f,
       s55},
      {"YoloV3 plain ln3",
       kV3,
       0,
       {logf(3), logf(3), 0, 0, 5, 5},
       2.75f / 4,
       1.75f / 2,
       0.25f,
       0.125f,
       s55},
      {"YoloV3 Gaussian",
       5,
       0,
       {0, 0, 0, 0, 0, 0, 0, 0, 5, 5},
       2.5f / 4,
       1.5f / 2,
       0.25f,
       0.125f,
       s55 * 0.5},
      {"YoloV3 softmax", 14, 0, {0, 0, 0, 0, 5, 5}, 2.5f / 4, 1.5f / 2, 0.25f, 0.125f, Sig(5)},
      {"YoloV4", 6, 0, {0, 0, 0, 0, 5, 5}, 2.5f / 4, 1.5f / 2, 0.25f, 0.125f, s55},
      {"YoloV4 sizes",
       6,
       0,
       {0, 0, logf(3), 0, 5, 5},
       2.5f / 4,
       1.5f / 2,
       4 * 0.5625f * 0.25f,
       0.125f,
       s55},
      {"YoloV5", kV5, 0, {0, 0, logf(3), 0, 5, 5}, 2.5f / 4, 1.5f / 2, 2.25f * 0.25f, 0.125f, s55},
      {"YoloV7", 10, 0, {0, 0, 0, 0, 5, 5}, 2.5f / 4, 1.5f / 2, 0.25f, 0.125f, Sig(5)},
      {"YoloX", 11, 0, {0.5f, 0.25f, logf(2), 0, 5, 5}, 2.5f / 4, 1.25f / 2, 2 * 0.25f, 0.5f, s55},
  };
  for (const auto& c : cases) {
    // YoloV2 takes its anchors in grid cells, so 16 x 8 on a grid of 4 x 2 gives 4 x 4. YoloX uses
    // no anchor size: its width is exp(ln 2) = 2 cells, half the network width. With a single
    // class, softmax yields 1 and leaves the objectness as the score.
    auto config = Config(c.proc, 1);
    config.activate_type = static_cast<uint32_t>(c.activation);
    const int block = static_cast<int>(c.block.size());
    LayerT layer = Layer(1, block, 2, 4);
    // Row and column differ, as do the grid's height and width, so exchanged axes would change the
    // result.
    Cell(layer, 0, 0, block, 1, 2, c.block);
    Result(4);
    ASSERT_EQ(Run(config, {layer}), 0) << c.name;
    ASSERT_EQ(ActiveRows(), 1) << c.name;
    EXPECT_NEAR(Row(0).cx, c.cx, 1e-6) << c.name;
    EXPECT_NEAR(Row(0).cy, c.cy, 1e-6) << c.name;
    EXPECT_NEAR(Row(0).w, c.w, 1e-6) << c.name;
    EXPECT_NEAR(Row(0).h, c.h, 1e-6) << c.name;
    EXPECT_NEAR(Row(0).score, c.score, 1e-6) << c.name;
    EXPECT_EQ(Row(0).angle, 0.0f) << c.name;
  }
}

TEST_F(YoloKernelTest, PolygonCornersAndTheirUserValues) {
  auto config = Config(QVIVS_ALG_UTILS_YOLOPOST_Yolo_Poly, 1);
  config.user_data_chn_num = 1;
  // Eight corner values, the objectness, one class and one user value.
  const int block = 8 + 1 + 1 + 1;
  LayerT layer = Layer(1, block, 2, 4);
  Cell(layer, 0, 0, block, 1, 2, {0, 0, 1, 0, 1, 1, 0, 1, 5, 5, 7.5f});
  Result(4, 1, true);
  ASSERT_EQ(Run(config, {layer}), 0);
  ASSERT_EQ(ActiveRows(), 1);
  const auto& row = *reinterpret_cast<const qvivs_alg_utils_yolopost_poly_result_t*>(RowBytes(0));
  // Corners are taken as they are, without a sigmoid, and moved by the cell: x is (raw + 2) / 4
  // and y is (raw + 1) / 2.
  const float expected[8] = {2.0f / 4, 1.0f / 2, 3.0f / 4, 1.0f / 2,
                             3.0f / 4, 2.0f / 2, 2.0f / 4, 2.0f / 2};
  for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(row.points[k], expected[k]) << k;
  EXPECT_NEAR(row.score, Sig(5) * Sig(5), 1e-6);
  EXPECT_EQ(row.cell_id, 1 * 4 + 2);
  EXPECT_EQ(row.user_data_offset, 76);
  EXPECT_EQ(UserValue(0, 0), 7.5f);
}

TEST_F(YoloKernelTest, UserValuesFollowTheRecordConverted) {
  auto config = Config(kV5, 1);
  config.user_data_chn_num = 2;
  // The user values come after the classes, so they are channels 6 and 7 of each block. For anchor
  // 1 that makes channels 14 and 15.
  const int block = 4 + 1 + 1 + 2;
  LayerT layer = Layer(1, 2 * block, 2, 2, kQ12);
  // Placed in anchor 1, so reading the user values from the first block would return the
  // background of -20. They are converted from Q12 to float on the way: raw -9216 comes out as
  // -2.25.
  Cell(layer, 0, 1, block, 1, 0, {0, 0, 0, 0, 5, 5, 1.5f, -2.25f});
  Result(4, 2);
  ASSERT_EQ(Run(config, {layer}, {}, {2}), 0);
  ASSERT_EQ(ActiveRows(), 1);
  EXPECT_EQ(Row(0).anchor_id, 1);
  EXPECT_EQ(Row(0).user_data_offset, 76);
  EXPECT_EQ(UserValue(0, 0), 1.5f);
  EXPECT_EQ(UserValue(0, 1), -2.25f);
}

// The block is written to one cell. A rows value of 0 means that the candidate must be rejected,
// and score and class_id are then not looked at.
struct ScoreCase {
  const char* name;
  int proc;
  int classes;
  float thresh;
  std::vector<float> block;
  int rows;
  double score;
  int class_id;
};

TEST_F(YoloKernelTest, ScoringRules) {
  // The softmax cases have raw classes 1, 3 and 3. The best share is 1 / (exp(-2) + 2), about
  // 0.468, and times the objectness 0.993 it is about 0.465. That passes 0.3 but not 0.47,
  // although 0.47 is below the objectness alone. The raw -1 of the YoloV7 case lies under the
  // logit of 0.3, which is -0.847.
  const ScoreCase cases[] = {
      // One class: YoloV7 takes the objectness alone, YoloV5 the product.
      {"YoloV7 one class", 10, 1, 0.3f, {0, 0, 0, 0, 0, 5}, 1, 0.5, 0},
      {"YoloV5 one class", kV5, 1, 0.3f, {0, 0, 0, 0, 0, 5}, 1, 0.5 * Sig(5), 0},
      // The class value must still pass its logit threshold.
      {"YoloV7 class below logit", 10, 1, 0.3f, {0, 0, 0, 0, 5, -1}, 0, 0, 0},
      // Halved by four zero uncertainties: 0.4934 passes 0.45, not 0.5.
      {"Gaussian halved kept",
       5,
       1,
       0.45f,
       {0, 0, 0, 0, 0, 0, 0, 0, 5, 5},
       1,
       Sig(5) * Sig(5) * 0.5,
       0},
      {"Gaussian halved rejected", 5, 1, 0.5f, {0, 0, 0, 0, 0, 0, 0, 0, 5, 5}, 0, 0, 0},
      // Equal best values: the lower class.
      {"sigmoid tie", kV5, 3, 0.3f, {0, 0, 0, 0, 5, 1, 3, 3}, 1, Sig(3) * Sig(5), 1},
      {"softmax", 14, 3, 0.3f, {0, 0, 0, 0, 5, 1, 3, 3}, 1, Sig(5) / (exp(-2.0) + 2.0), 1},
      {"softmax below threshold", 14, 3, 0.47f, {0, 0, 0, 0, 5, 1, 3, 3}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto config = Config(c.proc, c.classes, c.thresh);
    const int block = static_cast<int>(c.block.size());
    LayerT layer = Layer(1, block, 2, 2);
    Cell(layer, 0, 0, block, 0, 1, c.block);
    Result(4);
    ASSERT_EQ(Run(config, {layer}), 0) << c.name;
    ASSERT_EQ(ActiveRows(), c.rows) << c.name;
    if (c.rows == 0) continue;
    EXPECT_NEAR(Row(0).score, c.score, 1e-6) << c.name;
    EXPECT_EQ(Row(0).class_id, c.class_id) << c.name;
  }
}

// Multi-object mode: one row per passing class, unless one class or no
// class thresholds force single-object mode.
TEST_F(YoloKernelTest, MultiObjectRowsAndWhenTheModeIsOff) {
  const float nms[3] = {0.5f, 0.5f, 0.5f};
  const struct {
    const char* name;
    int proc;
    int classes;
    bool with_nms;
    std::vector<int> class_ids;
  } cases[] = {
      {"sigmoid", kV5, 3, true, {0, 2}},
      {"softmax", 14, 3, true, {1, 2}},
      {"no class thresholds", kV5, 3, false, {0}},
      {"one class", kV5, 1, true, {0}},
  };
  for (const auto& c : cases) {
    auto config = Config(c.proc, c.classes, 0.2f);
    config.multi_objects = 1;
    // At nms_all below 1 each box would be cut down to its best class, and the cases expecting two
    // rows would give one.
    config.nms_all = 1.0f;
    config.nms_thresh = c.with_nms ? nms : nullptr;
    // The threshold of 0.2 corresponds to a logit of about -1.39, so of the sigmoid classes 5, -5
    // and 2 the first and last pass. For softmax the values -5, 1 and 1 give shares of nearly 0,
    // 0.5 and 0.5, so classes 1 and 2 pass.
    std::vector<float> block = {0, 0, 0, 0, 5, 5};
    if (c.classes == 3)
      block = c.proc == 14 ? std::vector<float>{0, 0, 0, 0, 5, -5, 1, 1}
                           : std::vector<float>{0, 0, 0, 0, 5, 5, -5, 2};
    const int size = static_cast<int>(block.size());
    LayerT layer = Layer(1, size, 2, 2);
    Cell(layer, 0, 0, size, 1, 1, block);
    Result(4);
    ASSERT_EQ(Run(config, {layer}), 0) << c.name;
    ASSERT_EQ(ActiveRows(), static_cast<int>(c.class_ids.size())) << c.name;
    for (size_t i = 0; i < c.class_ids.size(); ++i)
      EXPECT_EQ(Row(static_cast<int>(i)).class_id, c.class_ids[i]) << c.name << " " << i;
    if (c.proc == kV5 && c.with_nms && c.classes == 3) {
      EXPECT_NEAR(Row(0).score, Sig(5) * Sig(5), 1e-6);
      EXPECT_NEAR(Row(1).score, Sig(2) * Sig(5), 1e-6);
    }
  }
}

// Two anchors of one cell decode to the same box; suppression is skipped
// only when every threshold says it could not drop anything.
TEST_F(YoloKernelTest, SuppressionIsSkippedOnlyWhenNothingCouldConflict) {
  // Declared outside the loop because the configuration stores only a pointer to it. It must still
  // exist, with the value of the current case, when Run reads it.
  float class_threshold = 0;
  const struct {
    const char* name;
    float nms_all;
    bool with_nms;
    float nms;
    int rows;
  } cases[] = {
      {"all 1, none per class", 1.0f, false, 0, 2},
      {"all 1, per class 0.999", 1.0f, true, 0.999f, 2},
      {"all 1, per class 0.5", 1.0f, true, 0.5f, 1},
      {"all 0.45", 0.45f, false, 0, 1},
  };
  // The boxes are identical, so their IoU of 1 exceeds even 0.999. Two rows in that case show that
  // suppression did not run at all: 0.999 already counts as a threshold that cannot drop anything.
  // The per-class 0.5 brings it back although nms_all is 1.
  for (const auto& c : cases) {
    auto config = Config(kV5, 1);
    config.nms_all = c.nms_all;
    class_threshold = c.nms;
    config.nms_thresh = c.with_nms ? &class_threshold : nullptr;
    LayerT layer = Layer(1, 12, 2, 2);
    Cell(layer, 0, 0, 6, 0, 0, {0, 0, 0, 0, 5, 5});
    Cell(layer, 0, 1, 6, 0, 0, {0, 0, 0, 0, 4, 5});
    Result(4);
    // Both anchors have the same size, so two blocks of one cell decode to one box and differ only
    // in objectness, 5 against 4.
    float same_size[4] = {16, 8, 16, 8};
    ASSERT_EQ(Run(config, {layer}, {same_size}, {2}), 0) << c.name;
    EXPECT_EQ(ActiveRows(), c.rows) << c.name;
  }
}

// A picture size and correction mode with the box expected after the padding is taken out. Results
// are fractions of the picture area inside the network input, so they can fall below 0 or above 1.
struct LetterboxCase {
  const char* name;
  int orig_w, orig_h;
  int fix_mode, align;
  float cx, cy, w, h;
};

// One box decoded at cx = cy = 0.25 (cell (0, 0) of 2 x 2) with size 16 x 8
// network pixels on a 64 x 64 input.
TEST_F(YoloKernelTest, LetterboxCorrections) {
  // For 128 x 64 the picture fills 64 * 64 / 128 = 32 rows, with 32 rows of padding. The centre at
  // pixel 16 becomes (16 - 16) / 32 = 0 with half the padding taken off, (16 - 32) / 32 = -0.5
  // with all of it and 16 / 32 = 0.5 with none. The height turns from 8 / 64 into 8 / 32.
  const LetterboxCase cases[] = {
      {"same aspect", 32, 32, 0, 0, 0.25f, 0.25f, 0.25f, 0.125f},
      // Wide: 32 rows of picture, 32 of padding.
      {"wide half pad", 128, 64, 0, 0, 0.25f, 0.0f, 0.25f, 0.25f},
      {"wide half pad 1", 128, 64, 1, 0, 0.25f, 0.0f, 0.25f, 0.25f},
      {"wide whole pad", 128, 64, 2, 0, 0.25f, -0.5f, 0.25f, 0.25f},
      {"wide no pad", 128, 64, 3, 0, 0.25f, 0.5f, 0.25f, 0.25f},
      // Tall: fix_mode 2 takes half the padding on x.
      {"tall fix 2", 64, 128, 2, 0, 0.0f, 0.25f, 0.5f, 0.125f},
      // Scaled height 39.04: exact halves, whole pixels, even pixels.
      {"align 0", 100, 61, 0, 0, 0.25f, 3.5f / 39, 0.25f, 8.0f / 39},
      {"align 1", 100, 61, 0, 1, 0.25f, 4.0f / 39, 0.25f, 8.0f / 39},
      {"align 2", 100, 61, 0, 2, 0.25f, 4.0f / 38, 0.25f, 8.0f / 38},
  };
  for (const auto& c : cases) {
    auto config = Config(kV5, 1);
    config.orig_width = c.orig_w;
    config.orig_height = c.orig_h;
    config.fix_mode = c.fix_mode;
    // For 100 x 61 the picture height is cut to 39, which leaves 25 rows of padding. Half of it is
    // 12.5 at align 0, and 16 - 12.5 = 3.5; align 1 uses 12 and gives 4. Align 2 makes the height
    // even, 38, and the offset of 13 even as well, 12, which again gives 4.
    config.correct_align_size = c.align;
    LayerT layer = Layer(1, 6, 2, 2);
    Cell(layer, 0, 0, 6, 0, 0, {0, 0, 0, 0, 5, 5});
    Result(4);
    ASSERT_EQ(Run(config, {layer}), 0) << c.name;
    ASSERT_EQ(ActiveRows(), 1) << c.name;
    EXPECT_NEAR(Row(0).cx, c.cx, 1e-6) << c.name;
    EXPECT_NEAR(Row(0).cy, c.cy, 1e-6) << c.name;
    EXPECT_NEAR(Row(0).w, c.w, 1e-6) << c.name;
    EXPECT_NEAR(Row(0).h, c.h, 1e-6) << c.name;
  }
}

TEST_F(YoloKernelTest, YoloV2CorrectionOnlyForSizesInRange) {
  // A width of 128 makes the picture wide and the correction applies: 16 rows come off the centre
  // and the height doubles from 4 to 8. With a width of 1 the aspect is just as far from square,
  // yet the decoded values must come through unchanged.
  for (int orig_w : {128, 1}) {
    auto config = Config(kV2, 1);
    config.orig_width = orig_w;
    config.orig_height = 64;
    LayerT layer = Layer(1, 6, 2, 2);
    Cell(layer, 0, 0, 6, 0, 0, {0, 0, 0, 0, 5, 5});
    Result(4);
    ASSERT_EQ(Run(config, {layer}), 0);
    ASSERT_EQ(ActiveRows(), 1);
    // Grid-unit anchors: w = 16 / 2, h = 8 / 2 before the correction.
    EXPECT_FLOAT_EQ(Row(0).w, 8.0f);
    if (orig_w == 128) {
      EXPECT_FLOAT_EQ(Row(0).cy, 0.0f);
      EXPECT_FLOAT_EQ(Row(0).h, 8.0f);
    } else {
      EXPECT_FLOAT_EQ(Row(0).cy, 0.25f);
      EXPECT_FLOAT_EQ(Row(0).h, 4.0f);
    }
  }
}

// Rotated boxes: the angle is the first largest bin; two anchors giving the
// same box turned by 90 degrees are one box to the rotated suppression;
// the centre comes back as a fraction of the picture.
TEST_F(YoloKernelTest, RotatedBoxesPickTheLowerAngleAndSuppressRotated) {
  auto config = Config(QVIVS_ALG_UTILS_YOLOPOST_YoloV5_Rot180, 1);
  config.orig_width = 128;
  config.orig_height = 64;
  // The 180 angle bins follow the objectness and the class, so bin k is channel 6 + k of its
  // block.
  const int block = 4 + 1 + 1 + 180;
  LayerT layer = Layer(1, 2 * block, 2, 4);
  Cell(layer, 0, 0, block, 1, 2, {0, 0, 0, 0, 5, 5});
  // Bins 30 and 70 hold the same largest value, and the angle must be 30, the lower one.
  Set(layer, 0, 6 + 30, 1, 2, 3);
  Set(layer, 0, 6 + 70, 1, 2, 3);
  Cell(layer, 0, 1, block, 1, 2, {0, 0, 0, 0, 4, 5});
  // Anchor 1 is 8 x 16 at 120 degrees, which covers the same area as 16 x 8 at 30 degrees. Its
  // objectness is lower, so it is the one to go. Compared without their angles, the two would
  // overlap by only 64 / 192, about 0.33, and both would stay under nms_all 0.45.
  Set(layer, 0, block + 6 + 120, 1, 2, 3);
  Result(4);
  float anchors[4] = {16, 8, 8, 16};
  ASSERT_EQ(Run(config, {layer}, {anchors}, {2}), 0);
  ASSERT_EQ(ActiveRows(), 1);
  EXPECT_EQ(Row(0).angle, 30.0f);
  EXPECT_EQ(Row(0).anchor_id, 0);
  // Wide picture: 32 picture rows, r = 16; cx 40 px of 64, cy 48 px.
  EXPECT_FLOAT_EQ(Row(0).cx, 40.0f / 64);
  EXPECT_FLOAT_EQ(Row(0).cy, (48.0f - 16) / 32);
  EXPECT_FLOAT_EQ(Row(0).w, 16.0f / 64);
  EXPECT_FLOAT_EQ(Row(0).h, 8.0f / 32);
}

// The public operation on the chip's platform [SGM_DIVP, ARM, C]: the
// columns without a kernel of their own run this one.
TEST_F(YoloKernelTest, PublicCallOnTheChipPlatform) {
  const qvop_nnx_platform_config_t chip = algutils_test::MakeConfig({39, 0, 0, 0, 0});
  // A second platform next to the fixture's own. The unit names are checked first, so a change in
  // the set-up is not mistaken for a fault of the operation.
  AlgUtilsPlatform* platform = Create(Param(&chip, "yolo_chip"));
  ASSERT_NE(platform, nullptr);
  ASSERT_EQ(algutils_test::UnitNames(*platform),
            (std::vector<std::string>{"SGM_DIVP", "ARM", "C"}));
  auto config = Config(kV5, 1);
  LayerT layer = Layer(1, 6, 2, 2);
  Cell(layer, 0, 0, 6, 1, 0, {0, 0, 0, 0, 5, 5});
  Result(10);
  void* layers[1] = {layer.matrix};
  const void* anchors[1] = {anchors_};
  const uint32_t numboxes[1] = {1};
  EXPECT_EQ(QVIVS_ALG_Utils_YoloPostProcess(static_cast<IAlgUtils*>(platform), &config, layers,
                                            anchors, 1, numboxes, result_),
            0);
  ASSERT_EQ(ActiveRows(), 1);
  // Row 1, column 0 of a layer two columns wide.
  EXPECT_EQ(Row(0).cell_id, 2);
}

TEST_F(YoloKernelTest, RandomLayersNeverPassNaNAndKeepTheRowLimit) {
  const unsigned seed = 5301u;
  std::mt19937 rng(seed);
  const int types[4] = {kF32, kQ12, kS16Q8, kF16};
  std::uniform_real_distribution<float> value(-8, 8);
  // Each round draws type, head, thresholds, mode, row limit and window size, then compares no
  // exact rows, only what must hold for any input. Seed and round number are in the messages so
  // that a failing round can be found again.
  for (int round = 0; round < 30; ++round) {
    const int type = types[rng() % 4];
    auto config = Config(rng() % 2 ? kV5 : 14, 3, std::uniform_real_distribution<float>(0, 1)(rng));
    // The configuration keeps a pointer to this array, so it has to outlive Run within the round.
    const float nms[3] = {0.5f, 0.6f, 0.7f};
    config.multi_objects = rng() % 2;
    config.nms_thresh = rng() % 2 ? nms : nullptr;
    // The range goes past 1 so that some rounds also take the path on which nms_all can drop
    // nothing.
    config.nms_all = std::uniform_real_distribution<float>(0, 1.2f)(rng);
    config.maxObjectNum = 1 + static_cast<int>(rng() % 5);
    config.batch_group_size = static_cast<int>(rng() % 3);
    const int block = 8;
    LayerT layer = Layer(2, 2 * block, 3, 3, type);
    for (int b = 0; b < 2; ++b)
      for (int ch = 0; ch < 2 * block; ++ch)
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c) {
            float v = value(rng);
            // Only float elements can hold NaN or infinity. For the integer types the draw stays
            // within -8 to 8, well inside the range of Q8.
            if (type == kF32 || type == kF16) {
              const unsigned pick = rng() % 20;
              if (pick == 0) v = NAN;
              if (pick == 1) v = INFINITY;
              if (pick == 2) v = -INFINITY;
            }
            Set(layer, b, ch, r, c, v);
          }
    // The number of windows is the batch of 2 divided by the group size, rounded up: 2 windows for
    // size 1, one for size 2. Size 0 means one window over everything. The result table needs
    // maxObjectNum rows for each.
    const int windows = config.batch_group_size == 0
                            ? 1
                            : (2 + config.batch_group_size - 1) / config.batch_group_size;
    Result(config.maxObjectNum * windows);
    ASSERT_EQ(Run(config, {layer}, {anchors_}, {2}), 0) << "seed " << seed << " round " << round;
    const int rows = ActiveRows();
    ASSERT_LE(rows, config.maxObjectNum * windows) << "seed " << seed << " round " << round;
    for (int i = 0; i < rows; ++i) {
      // A NaN must neither pass a threshold nor reach a row, and a score of 0 would mean that a
      // suppressed candidate was written.
      EXPECT_TRUE(std::isfinite(Row(i).score) && Row(i).score > 0)
          << "seed " << seed << " round " << round << " row " << i;
      EXPECT_GE(Row(i).class_id, 0);
      EXPECT_LT(Row(i).class_id, 3);
    }
  }
}

}  // namespace yolo_driver_test

// ---- Anchor-free heads and the pre-decoded protocol --------------------------

namespace yolo_anchor_free_test {

using yolo_driver_test::kF16;
using yolo_driver_test::kF32;
using yolo_driver_test::kV3;
using yolo_driver_test::kV5;
using yolo_driver_test::LayerT;
using yolo_driver_test::Order;
using yolo_driver_test::Sig;
constexpr int kV8 = QVIVS_ALG_UTILS_YOLOPOST_YoloV8;
constexpr int kV10 = QVIVS_ALG_UTILS_YOLOPOST_YoloV10;

// Adds nothing to the fixture; it only gives the anchor-free tests a group of their own.
class YoloAnchorFreeTest : public yolo_driver_test::YoloKernelTest {};

TEST(YoloExp4, MatchesTheLibraryExponentialAndStaysFinite) {
  float worst = 0;
  for (int i = 0; i <= 17400; ++i) {
    // Runs from -87 to 87 in steps of 0.01. Within these limits the exponential is a normal float,
    // so the relative error below has a meaning. The four lanes get different arguments, which
    // would expose lanes that are mixed up.
    const float x = -87.0f + 0.01f * static_cast<float>(i);
    const float in[4] = {x, -x, x * 0.5f, x * 0.25f};
    float out[4];
    algutils::yolo::Exp4(in, out);
    for (int lane = 0; lane < 4; ++lane) {
      const float want = expf(in[lane]);
      worst = std::max(worst, fabsf(out[lane] - want) / want);
    }
  }
  EXPECT_LT(worst, 1e-6f);
  // Outside that range the result must be held to a finite value. An infinite box size would
  // otherwise spread into overlaps and corrections.
  const float edges[4] = {0.0f, 1000.0f, -1000.0f, INFINITY};
  float out[4];
  algutils::yolo::Exp4(edges, out);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_TRUE(std::isfinite(out[1]));
  EXPECT_GT(out[1], 1e38f);
  EXPECT_TRUE(std::isfinite(out[2]));
  EXPECT_GE(out[2], 0.0f);
  EXPECT_TRUE(std::isfinite(out[3]));
}

// The refusals of the anchor-free heads, in their order of precedence.
TEST_F(YoloAnchorFreeTest, ChecksInTheirOrder) {
  const struct {
    const char* name;
    int proc;
    int type;
    Order order;
    int user;
    int channels;
    const char* message;
  } cases[] = {
      {"v8 user first", kV8, kF16, Order::kNhwc, 1, 6, "userNum = 1  is not supported\n"},
      {"v8 type before order", kV8, kF16, Order::kNhwc, 0, 6, "data_type = 7 is not supported\n"},
      {"v8 order", kV8, kF32, Order::kNhwc, 0, 6, "data_order = 2 is not supported\n"},
      {"v10 order first", kV10, kF16, Order::kNhwc, 1, 6, "data_order = 2 is not supported\n"},
      {"v10 user before type", kV10, kF16, Order::kNchw, 1, 6, "userNum = 1  is not supported\n"},
      {"v10 type", kV10, kF16, Order::kNchw, 0, 6, "data_type = 7 is not supported\n"},
      // 7 channels with 2 classes: R = 1, and 2 + 4 is not 7.
      {"channels", kV8, kF32, Order::kNchw, 0, 7,
       "layer(0): reg_max|channel|coords|classes(1_7_4_2) is not supported\n"},
  };
  // Cases with several faults at once fix the order of the checks. YoloV8 looks at user values,
  // then element type, then storage order; YoloV10 at storage order, user values, element type.
  // The 6 channels are four distances and two classes, so only the last case fails on its channel
  // count.
  for (const auto& c : cases) {
    auto config = Config(c.proc, 2);
    config.user_data_chn_num = c.user;
    LayerT layer = Layer(1, c.channels, 2, 2, c.type, c.order);
    Result(4);
    ClearLog();
    EXPECT_EQ(Run(config, {layer}), -1) << c.name;
    EXPECT_EQ(LastMessage(), c.message) << c.name;
    EXPECT_EQ(ActiveRows(), 0) << c.name;
    EXPECT_TRUE(Untouched(0)) << c.name;
  }
  // Two blocks per cell would walk past the channels: refused.
  auto config = Config(kV8, 2);
  LayerT layer = Layer(1, 6, 2, 2);
  Cell(layer, 0, 0, 6, 0, 0, {0, 0, 0, 0, 5, 5});
  Result(4);
  // The layer itself is valid and its candidate would pass, so the refusal can only come from the
  // box count of 2.
  EXPECT_EQ(Run(config, {layer}, {}, {2}), -1);
  EXPECT_EQ(ActiveRows(), 0);
  // Matrix-given thresholds without host data.
  config.input_form = QVIVS_ALG_UTILS_YOLOPOST_INPUT_MATRIX;
  config.thresh = static_cast<const float*>(ops_test::NotAMatrix());
  // In matrix mode the anchors are passed as a matrix too, even though these heads do not need
  // any. A valid one is given so that the message must be about the thresholds.
  void* anchor_matrix = Matrix({1, 2}, kF32);
  ClearLog();
  EXPECT_EQ(Run(config, {layer}, {anchor_matrix}), -1);
  EXPECT_EQ(LastMessage(), "thresh ptr is NULL\n");
}

// R = 1: the four distances are channels 0..3. Only the first 3 of 5
// classes are searched.
TEST_F(YoloAnchorFreeTest, YoloV8SingleObjectSearchesTheActiveClasses) {
  auto config = Config(kV8, 5);
  // Class 4 has the largest value but lies outside the search. Of the tied classes 1 and 2 the
  // lower is taken.
  config.active_class_num = 3;
  LayerT layer = Layer(1, 9, 2, 4);
  // Cell (1, 2): l 0.5, t 0.25, r 1.5, b 0.75; classes 2 and 2 tie, 4 is larger.
  Cell(layer, 0, 0, 9, 1, 2, {0.5f, 0.25f, 1.5f, 0.75f, -1, 2, 2, -3, 6});
  Result(4);
  ASSERT_EQ(Run(config, {layer}), 0);
  ASSERT_EQ(ActiveRows(), 1);
  EXPECT_EQ(Row(0).class_id, 1);
  EXPECT_NEAR(Row(0).score, Sig(2), 1e-6);
  // x1 = 2.5 - 0.5, x2 = 2.5 + 1.5; y1 = 1.5 - 0.25, y2 = 1.5 + 0.75.
  EXPECT_NEAR(Row(0).cx, 3.0 / 4, 1e-6);
  EXPECT_NEAR(Row(0).cy, 1.75 / 2, 1e-6);
  EXPECT_NEAR(Row(0).w, 2.0 / 4, 1e-6);  // 2 cells of 4 = 32 px of 64
  EXPECT_NEAR(Row(0).h, 1.0 / 2, 1e-6);
  EXPECT_EQ(Row(0).anchor_id, 0);
  EXPECT_EQ(Row(0).user_data_offset, 0);
}

// Four bins per side: the left side {0, 0, ln 2, ln 4} expects 2.125, the
// others (all equal) 1.5; both modes agree.
TEST_F(YoloAnchorFreeTest, DistanceExpectationOfFourBins) {
  for (int multi : {0, 1}) {
    auto config = Config(kV8, 2);
    const float nms[2] = {0.5f, 0.5f};
    config.multi_objects = static_cast<uint32_t>(multi);
    config.nms_thresh = nms;
    // 18 channels minus 2 classes leave 16, four bins for each of the four sides. The background
    // is 0 instead of -20 so that untouched bins weigh the same.
    LayerT layer = Layer(1, 18, 1, 1, kF32, Order::kNchw, 0, 0.0f);
    // The softmax weights of the left side are 1, 1, 2 and 4 out of 8, and the expected distance
    // is (0 + 1 + 2 * 2 + 3 * 4) / 8 = 2.125. Equal bins give (0 + 1 + 2 + 3) / 4 = 1.5.
    Set(layer, 0, 2, 0, 0, logf(2));
    Set(layer, 0, 3, 0, 0, logf(4));
    Set(layer, 0, 16, 0, 0, 3);
    Set(layer, 0, 17, 0, 0, -9);
    Result(4);
    ASSERT_EQ(Run(config, {layer}), 0) << multi;
    ASSERT_EQ(ActiveRows(), 1) << multi;
    // Distances count cells from the cell centre, here 0.5 on a grid of one cell. The box runs
    // from -1.625 to 2 and is not clipped to the picture, so a width above 1 is right.
    const double x1 = 0.5 - 2.125, x2 = 0.5 + 1.5;
    EXPECT_NEAR(Row(0).cx, (x1 + x2) / 2, 1e-5) << multi;
    EXPECT_NEAR(Row(0).w, x2 - x1, 1e-5) << multi;
    EXPECT_NEAR(Row(0).h, 3.0, 1e-5) << multi;
    EXPECT_EQ(Row(0).class_id, 0);
  }
}

// Multi-object: the first passing class makes the candidate; slots only
// for the searched classes; the score is the last passing slot.
TEST_F(YoloAnchorFreeTest, YoloV8MultiObjectSlots) {
  auto config = Config(kV8, 3);
  const float nms[3] = {0.5f, 0.5f, 0.5f};
  config.multi_objects = 1;
  config.nms_thresh = nms;
  // Keeps both classes of the first cell; below 1 only the better one would be left.
  config.nms_all = 1.0f;
  config.active_class_num = 2;
  LayerT layer = Layer(1, 7, 2, 2);
  Cell(layer, 0, 0, 7, 0, 0, {0.5f, 0.5f, 0.5f, 0.5f, 1, 2, 3});
  // Only class 2 (not searched) passes here: a candidate without slots.
  Cell(layer, 0, 0, 7, 1, 1, {0.5f, 0.5f, 0.5f, 0.5f, -5, -5, 3});
  Result(4);
  ASSERT_EQ(Run(config, {layer}), 0);
  // Both rows belong to the first cell. The candidate of the second cell has no live slot, so the
  // writer emits nothing for it.
  ASSERT_EQ(ActiveRows(), 2);
  EXPECT_EQ(Row(0).class_id, 0);
  EXPECT_NEAR(Row(0).score, Sig(1), 1e-6);
  EXPECT_EQ(Row(1).class_id, 1);
  EXPECT_NEAR(Row(1).score, Sig(2), 1e-6);
}

// YoloV10: a full preselection keeps the largest values, and a later value
// equal to the smallest kept one does not replace it; nothing is
// suppressed.
TEST_F(YoloAnchorFreeTest, YoloV10PreselectionAndNoSuppression) {
  auto config = Config(kV10, 1, 0.5f);  // logit 0
  // The row limit also bounds the preselection, which is why two of the four passing cells are
  // lost here.
  config.maxObjectNum = 2;
  LayerT layer = Layer(1, 5, 2, 2);
  const float values[4] = {1.0f, 2.0f, 3.0f, 2.0f};
  for (int cell = 0; cell < 4; ++cell)
    Cell(layer, 0, 0, 5, cell / 2, cell % 2, {0.5f, 0.5f, 0.5f, 0.5f, values[cell]});
  Result(2);
  ASSERT_EQ(Run(config, {layer}), 0);
  // 3 replaces the 1 in place; the second 2 equals the kept 2.
  ASSERT_EQ(ActiveRows(), 2);
  EXPECT_EQ(Row(0).cell_id, 2);
  EXPECT_EQ(Row(1).cell_id, 1);
  EXPECT_NEAR(Row(0).score, Sig(3), 1e-6);
  // Overlapping boxes all stay: the same box everywhere with nms_all 0.
  config.nms_all = 0.0f;
  config.maxObjectNum = 4;
  // Distances of 5 cells make boxes of 10 x 10 cells whose centres are at most one cell apart on
  // each axis. Any suppression at nms_all 0 would drop all but one.
  for (int cell = 0; cell < 4; ++cell) Cell(layer, 0, 0, 5, cell / 2, cell % 2, {5, 5, 5, 5, 2});
  Result(4);
  ASSERT_EQ(Run(config, {layer}), 0);
  EXPECT_EQ(ActiveRows(), 4);
}

// Input for layers that hold finished boxes instead of raw network output: one layer of counts and
// one table. Each table column is a box, with the rows x1, y1, x2, y2 in network pixels, then
// score and class.
class YoloPicoTest : public yolo_driver_test::YoloKernelTest {
 protected:
  // Counts (1 x 1 x 1 x k) and a box table (1 x 1 x 6 x columns).
  std::vector<LayerT> Tables(const std::vector<float>& counts,
                             const std::vector<std::vector<float>>& boxes, int columns) {
    // Both layers are filled with 0, so unused table columns have score 0 and give no rows.
    LayerT count_layer = Layer(1, 1, 1, static_cast<int>(counts.size()), kF32, Order::kNchw, 0, 0);
    for (size_t k = 0; k < counts.size(); ++k)
      Set(count_layer, 0, 0, 0, static_cast<int>(k), counts[k]);
    LayerT table = Layer(1, 1, 6, columns, kF32, Order::kNchw, 0, 0);
    for (size_t j = 0; j < boxes.size(); ++j)
      for (int r = 0; r < 6; ++r)
        Set(table, 0, 0, r, static_cast<int>(j), boxes[j][static_cast<size_t>(r)]);
    return {count_layer, table};
  }
  qvivs_alg_utils_yolopost_config_tag Pico(int proc = kV8) {
    // The threshold of 0.9 is above every score in these tables. Rows that still appear show that
    // the class thresholds are not applied again to boxes that are already decoded.
    auto config = Config(proc, 2, 0.9f);
    config.input_form = 1;
    return config;
  }
};

TEST_F(YoloPicoTest, ParameterCheck) {
  const struct {
    int proc;
    int activation;
    const char* message;
  } cases[] = {{kV10, 0, "pico yolo proc_type:13 not supported\n"},
               {kV5, 0, "pico yolov5 not support activation type:0\n"},
               {kV5, 1, nullptr},
               {kV3, 0, nullptr}};
  // Whether a head is accepted depends on its type and, for YoloV5, on the activation: type 0 is
  // refused and 1 accepted. YoloV3 passes with activation 0. The tables are valid in every case,
  // so nothing else can cause the refusal.
  for (const auto& c : cases) {
    auto config = Pico(c.proc);
    config.activate_type = static_cast<uint32_t>(c.activation);
    auto layers = Tables({1}, {{0, 0, 32, 32, 0.5f, 1}}, 4);
    Result(10);
    ClearLog();
    const int ret = Run(config, layers);
    if (c.message != nullptr) {
      EXPECT_EQ(ret, -1);
      EXPECT_EQ(LastMessage(), c.message);
      EXPECT_EQ(LastFunction(), "pico_param_check");
    } else {
      EXPECT_EQ(ret, 0);
      EXPECT_EQ(ActiveRows(), 1);
    }
  }
}

TEST_F(YoloPicoTest, BoxesOfTheTableBecomeRows) {
  auto config = Pico();
  // Only two rows fit, and the two best scores, 0.5 and 0.2, must fill them.
  config.maxObjectNum = 2;
  config.batch_start = 0;
  config.orig_width = 128;  // wide: 32 picture rows, 16 padding above
  auto layers = Tables({1.9f, 2.0f},
                       {{0, 16, 32, 48, 0.5f, 1.7f},  // kept
                        {8, 8, 16, 16, 0.0f, 0},      // score 0: never
                        {0, 16, 64, 48, 0.2f, 0},     // below the class threshold: kept
                        {0, 0, 8, 8, 0.1f, 1}},       // lowest of three: dropped
                       5);
  Result(2);
  ASSERT_EQ(Run(config, layers), 0);
  ASSERT_EQ(ActiveRows(), 2);
  EXPECT_FLOAT_EQ(Row(0).cx, 16.0f / 64);
  // The box spans rows 16 to 48, so its centre is 32 of 64, or 0.5. Taking off 16 rows of padding,
  // 0.25, and scaling by 64 / 32 gives 0.5, the middle of the picture.
  EXPECT_FLOAT_EQ(Row(0).cy, (0.5f - 0.25f) * 2);
  EXPECT_FLOAT_EQ(Row(0).w, 32.0f / 64);
  EXPECT_FLOAT_EQ(Row(0).h, 32.0f / 32);
  EXPECT_EQ(Row(0).score, 0.5f);
  // The class is stored as a float in the table, and 1.7 is cut down to 1, not rounded to 2.
  EXPECT_EQ(Row(0).class_id, 1);
  EXPECT_EQ(Row(1).score, 0.2f);
  EXPECT_EQ(Row(1).batch_id, 0);
  EXPECT_EQ(Row(1).user_data_offset, 0);
  // Words 7..10 are not the protocol's.
  for (int word = 7; word <= 10; ++word) {
    uint32_t value;
    memcpy(&value, RowBytes(0) + 4 * word, 4);
    // The fill must still be there, so a reader cannot rely on these words in rows that come from
    // a table.
    EXPECT_EQ(value, 0xCDCDCDCDu) << word;
  }
}

TEST_F(YoloPicoTest, CountsAreClampedAndBadTablesRefused) {
  auto config = Pico();
  // The same box is used for all columns, and the counts beyond the table still give three rows
  // under nms_all 0.45. Boxes of the table are therefore not suppressed against each other.
  const std::vector<float> box = {0, 0, 32, 32, 0.5f, 0};
  const struct {
    const char* name;
    std::vector<float> counts;
    int rows;
  } cases[] = {{"zero", {0}, 0},
               {"beyond the table", {1000}, 3},
               {"negative", {-4, 2}, 2},
               {"not a number", {NAN, 1}, 1},
               {"infinite", {INFINITY}, 0}};
  // Counts are floats and may hold anything. One larger than the table stops at its 3 columns, and
  // negative, NaN or infinite counts add nothing, while a valid count next to them still holds.
  for (const auto& c : cases) {
    auto layers = Tables(c.counts, {box, box, box}, 3);
    Result(10);
    ASSERT_EQ(Run(config, layers), 0) << c.name;
    EXPECT_EQ(ActiveRows(), c.rows) << c.name;
  }
  Result(10);
  auto layers = Tables({1}, {box}, 3);
  // Refused in turn: a missing table, a table of five rows, and a table that is not 32F. The
  // single Result call before them lets the last check cover all three.
  EXPECT_EQ(Run(config, {layers[0]}), -1);
  LayerT short_table = Layer(1, 1, 5, 3, kF32, Order::kNchw, 0, 0);
  EXPECT_EQ(Run(config, {layers[0], short_table}), -1);
  LayerT half_table = Layer(1, 1, 6, 3, kF16, Order::kNchw, 0, 0);
  EXPECT_EQ(Run(config, {layers[0], half_table}), -1);
  EXPECT_EQ(ActiveRows(), 0);
}

TEST_F(YoloPicoTest, RandomLayersAndTablesStayInBounds) {
  const unsigned seed = 5401u;
  std::mt19937 rng(seed);
  // Returns NaN, plus infinity or minus infinity once in 16 draws each, and otherwise a value from
  // the given range.
  auto noisy = [&](float lo, float hi) {
    const unsigned pick = rng() % 16;
    if (pick == 0) return NAN;
    if (pick == 1) return INFINITY;
    if (pick == 2) return -INFINITY;
    return std::uniform_real_distribution<float>(lo, hi)(rng);
  };
  for (int round = 0; round < 20; ++round) {
    const int proc = rng() % 2 ? kV8 : kV10;
    auto config = Config(proc, 3, std::uniform_real_distribution<float>(0, 1)(rng));
    const float nms[3] = {0.5f, 0.6f, 0.7f};
    config.multi_objects = rng() % 2;
    config.nms_thresh = rng() % 2 ? nms : nullptr;
    config.maxObjectNum = 1 + static_cast<int>(rng() % 4);
    // One to three bins per side, so the layer has 7, 11 or 15 channels: four sides times the bins
    // plus three classes.
    const int reg_max = 1 + static_cast<int>(rng() % 3);
    LayerT layer = Layer(1, 3 + 4 * reg_max, 3, 3);
    for (int ch = 0; ch < 3 + 4 * reg_max; ++ch)
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) Set(layer, 0, ch, r, c, noisy(-6, 6));
    Result(config.maxObjectNum);
    ASSERT_EQ(Run(config, {layer}), 0) << "seed " << seed << " round " << round;
    EXPECT_LE(ActiveRows(), config.maxObjectNum);
    // Calls Config again and so replaces the thresholds the first configuration points to. After
    // this only that configuration's row limit is used.
    auto pico = Pico();
    std::vector<float> counts = {noisy(-5, 50), noisy(-5, 50)};
    std::vector<std::vector<float>> boxes;
    for (int j = 0; j < 4; ++j) {
      std::vector<float> b;
      for (int r = 0; r < 6; ++r) b.push_back(noisy(-10, 70));
      boxes.push_back(b);
    }
    auto tables = Tables(counts, boxes, 4);
    Result(config.maxObjectNum);
    pico.maxObjectNum = config.maxObjectNum;
    ASSERT_EQ(Run(pico, tables), 0) << "seed " << seed << " round " << round;
    EXPECT_LE(ActiveRows(), config.maxObjectNum);
  }
}

}  // namespace yolo_anchor_free_test

// ---- The fast path ------------------------------------------------------------

namespace yolo_fast_path_test {

using yolo_driver_test::kF32;
using yolo_driver_test::kV5;
using yolo_driver_test::LayerT;
using yolo_driver_test::Order;

// Compares the two implementations behind opt_mode. Where the fast path uses the all-pairs
// suppression its rows must equal those of the common path bit for bit; where it takes the
// neighbourhood stages its own result is spelled out.
class YoloFastPathTest : public yolo_driver_test::YoloKernelTest {
 protected:
  // The rows of one run, as words.
  std::vector<std::vector<uint32_t>> Rows(int words) const {
    std::vector<std::vector<uint32_t>> rows;
    for (int i = 0; i < ActiveRows(); ++i) {
      std::vector<uint32_t> row(static_cast<size_t>(words));
      // Copies the rows as raw words, so the comparison is exact and includes the unwritten words,
      // which hold the same fill in both runs.
      memcpy(row.data(), RowBytes(i), 4 * static_cast<size_t>(words));
      rows.push_back(row);
    }
    return rows;
  }
  // Runs with opt_mode 0 and 1 and returns both row sets.
  std::pair<std::vector<std::vector<uint32_t>>, std::vector<std::vector<uint32_t>>> BothPaths(
      qvivs_alg_utils_yolopost_config_tag config, const std::vector<LayerT>& layers,
      const std::vector<const void*>& anchors, const std::vector<uint32_t>& numboxes, int rows,
      int user = 0) {
    config.opt_mode = 0;
    Result(rows, user);
    EXPECT_EQ(Run(config, layers, anchors, numboxes), 0);
    // The rows are copied out before the second call of Result puts a new matrix in result_.
    auto common = Rows(19 + user);
    config.opt_mode = 1;
    Result(rows, user);
    EXPECT_EQ(Run(config, layers, anchors, numboxes), 0);
    return {common, Rows(19 + user)};
  }
};

TEST_F(YoloFastPathTest, RefusesLayersOfNeitherOrder) {
  auto config = Config(kV5, 1);
  config.opt_mode = 1;
  LayerT layer;
  // The row step is 24 bytes and the column step 48, so columns are the outermost dimension of a
  // picture. NCHW would need a column step of 4, and NHWC a row step of 48 with a column step of
  // 24.
  layer.matrix = Matrix({1, 6, 2, 2}, kF32, {6 * 2 * 2 * 4, 4, 6 * 4, 6 * 2 * 4});
  Result(4);
  EXPECT_EQ(Run(config, {layer}), -1);
  EXPECT_EQ(LastMessage(), "not support data_order:0\n");
  EXPECT_EQ(ActiveRows(), 0);
}

// Ten multi-object candidates on 640 x 640 (density below 0.01): the
// all-pairs suppression, so the rows equal those of the common path.
TEST_F(YoloFastPathTest, SparseMultiObjectMatchesTheCommonPath) {
  auto config = Config(kV5, 3, 0.2f);
  const float nms[3] = {0.5f, 0.5f, 0.6f};
  config.multi_objects = 1;
  config.nms_thresh = nms;
  config.nms_all = 0.7f;
  config.orig_width = config.net_width = 640;
  config.orig_height = config.net_height = 640;
  config.maxObjectNum = 20;
  const int block = 8;
  LayerT layer = Layer(1, 2 * block, 4, 4);
  std::mt19937 rng(11);
  for (int n = 0; n < 10; ++n) {
    // Two draws may hit the same anchor and cell, and the later one then overwrites the earlier.
    // Ten is thus an upper limit, which still keeps the density far below 0.01.
    const int a = static_cast<int>(rng() % 2);
    const int r = static_cast<int>(rng() % 4);
    const int c = static_cast<int>(rng() % 4);
    std::uniform_real_distribution<float> v(-1, 1), cls(-2, 4);
    Cell(layer, 0, a, block, r, c,
         {v(rng), v(rng), v(rng), v(rng), 3, cls(rng), cls(rng), cls(rng)});
  }
  // Cells are 160 pixels wide, so anchors of 200 x 160 make neighbouring boxes overlap and give
  // the suppression something to do.
  float anchors[4] = {200, 160, 160, 200};
  auto rows = BothPaths(config, {layer}, {anchors}, {2}, 20);
  // Two empty results would also be equal, so at least one row is required first.
  ASSERT_FALSE(rows.first.empty());
  EXPECT_EQ(rows.first, rows.second);
}

// Single-object mode suppresses the live slots in slot order: the same
// rows as the common path, window by window, user values included.
TEST_F(YoloFastPathTest, SingleObjectMatchesTheCommonPath) {
  for (Order order : {Order::kNchw, Order::kNhwc}) {
    auto config = Config(kV5, 2);
    config.batch_group_size = 1;
    config.user_data_chn_num = 1;
    config.maxObjectNum = 3;
    // Four box values, the objectness, two classes and one user value. The user value is the
    // number of the draw, so a row paired with another box's user value would differ.
    const int block = 4 + 1 + 2 + 1;
    LayerT layer = Layer(2, 2 * block, 3, 3, kF32, order);
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> v(-1, 1);
    for (int b = 0; b < 2; ++b)
      for (int n = 0; n < 6; ++n)
        Cell(layer, b, static_cast<int>(rng() % 2), block, static_cast<int>(rng() % 3),
             static_cast<int>(rng() % 3),
             {v(rng), v(rng), v(rng), v(rng), 2 + v(rng), v(rng) * 3, v(rng) * 3,
              static_cast<float>(n)});
    // Two batch entries in windows of their own, three rows at most in each, make six rows.
    auto rows = BothPaths(config, {layer}, {anchors_}, {2}, 6, 1);
    ASSERT_FALSE(rows.first.empty());
    EXPECT_EQ(rows.first, rows.second);
  }
}

// Dense multi-object input (3 live of 16 x 16: density above 0.01) on one
// 1 x 8 layer. Boxes of columns 4 and 6 overlap by IoU 0.47 but lie in
// strips 1 and 2 and are no ring neighbours: both stay, where the
// all-pairs suppression drops one. The corner box meets only itself after
// clamping and must survive.
TEST_F(YoloFastPathTest, DenseInputUsesTheNeighbourhoodStages) {
  auto config = Config(kV5, 2, 0.2f);
  const float nms[2] = {0.9f, 0.9f};
  config.multi_objects = 1;
  config.nms_thresh = nms;
  config.orig_width = config.net_width = 16;
  config.orig_height = config.net_height = 16;
  const float x = logf(0.4f / 0.6f);  // sigma 0.4
  // Columns are 2 pixels wide, so the centres of columns 4 and 6 are at 8.8 and 12.8. Boxes 11.2
  // wide then share 7.2 of 15.2, about 0.47, just above the nms_all of 0.45.
  LayerT layer = Layer(1, 7, 1, 8);
  Cell(layer, 0, 0, 7, 0, 4, {x, 0, 0, 0, 5, 5, -5});
  Cell(layer, 0, 0, 7, 0, 6, {x, 0, 0, 0, 4, 5, -5});
  Cell(layer, 0, 0, 7, 0, 0, {0, 0, -5, -5, 3, 5, -5});
  float anchors[2] = {11.2f, 16};
  auto rows = BothPaths(config, {layer}, {anchors}, {1}, 10);
  EXPECT_EQ(rows.first.size(), 2u);
  ASSERT_EQ(rows.second.size(), 3u);
  std::vector<int> cells;
  // Word 8 of a box row is the cell id. The ids are sorted because this test is about which boxes
  // survive, not about their order.
  for (const auto& row : rows.second) cells.push_back(static_cast<int>(row[8]));
  std::sort(cells.begin(), cells.end());
  EXPECT_EQ(cells, (std::vector<int>{0, 4, 6}));
}

// Dense: neighbours in the ring meet; the lower of two overlapping boxes of
// adjacent cells dies (here a corner cell and its diagonal neighbour).
TEST_F(YoloFastPathTest, DenseRingNeighboursSuppressEachOther) {
  auto config = Config(kV5, 2, 0.2f);
  const float nms[2] = {0.9f, 0.9f};
  config.multi_objects = 1;
  config.nms_thresh = nms;
  config.orig_width = config.net_width = 16;
  config.orig_height = config.net_height = 16;
  LayerT layer = Layer(1, 7, 4, 4);
  // The centres are pulled towards each other, to about 3.5 and 4.5 pixels on both axes. Boxes of
  // 8 x 8 there overlap by about 0.63, above nms_all 0.45, and the second has the lower
  // objectness.
  Cell(layer, 0, 0, 7, 0, 0, {2, 2, 0, 0, 5, 5, -5});
  Cell(layer, 0, 0, 7, 1, 1, {-2, -2, 0, 0, 4, 5, -5});
  // This small box in the far corner is needed for the count: three candidates on 16 x 16 are
  // 0.0117, above the limit of 0.01, while two would be 0.0078 and lead to the all-pairs
  // suppression. It meets neither of the others and stays as cell 15.
  Cell(layer, 0, 0, 7, 3, 3, {0, 0, -3, -3, 3, 5, -5});
  float anchors[2] = {8, 8};
  config.opt_mode = 1;
  Result(10);
  ASSERT_EQ(Run(config, {layer}, {anchors}, {1}), 0);
  ASSERT_EQ(ActiveRows(), 2);
  std::vector<int> cells = {Row(0).cell_id, Row(1).cell_id};
  std::sort(cells.begin(), cells.end());
  EXPECT_EQ(cells, (std::vector<int>{0, 15}));
}

}  // namespace yolo_fast_path_test
