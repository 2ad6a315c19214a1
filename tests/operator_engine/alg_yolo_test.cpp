/*
 * Decodes scripted detection rows with the box and the quadrilateral YOLO detectors and checks
 * objects, return codes and log lines. YoloFixture is shared by both: Decode installs a matrix as
 * the single output "out", passes the pictures to PreProcess and the empty results to PostProcess,
 * and Objs reads the objects of one batch entry. SensityFixture adds the sensitivity command,
 * whose effect is observed through the thresholds and raw records kept by the fake runner.
 * PreProcess has to come before PostProcess, since the result entries do not carry the picture
 * sizes.
 */
#include "algorithms/alg_yolo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "control_actions/control_actions_fixed.h"
#include "engine/operator_class_registry.h"
#include "fake_model_runner.h"
#include "ox_test_fixture.h"
#include "qvivs_sdk.h"

namespace alg_yolo_test {

using engine_test::DetectionRow;
using engine_test::PolyRow;
using engine_test::RowMatrix;
using engine_test::YoloRow;
using ox_test::LogLine;

constexpr size_t kBoxWords = 19;
// Four words more than a box row, in line with eight corner coordinates in place of four box
// values. The difference is used below to show that box rows are refused by the quadrilateral
// detector.
constexpr size_t kQuadWords = 23;

// Only the size is filled in, as decoding scales normalised coordinates by width and height and
// needs no pixels.
item_in_t Picture(int32_t width, int32_t height) {
  item_in_t item;
  item.image.image_info.width = width;
  item.image.image_info.height = height;
  return item;
}

// Sixteen-bit corners like those compared in the decoded object, which lets a case state a wrapped
// value such as -30536 directly.
struct Rect {
  int16_t l, t, r, b;
};

void ExpectRect(const item_od_obj_t& obj, Rect want) {
  EXPECT_EQ(obj.rect.ul.x, want.l);
  EXPECT_EQ(obj.rect.ul.y, want.t);
  EXPECT_EQ(obj.rect.lr.x, want.r);
  EXPECT_EQ(obj.rect.lr.y, want.b);
}

// An algorithm of `Alg` over a fake runner whose one output "out" holds the
// rows of `matrix` with `type`; `Decode` runs a batch of `pictures`.
template <typename Alg>
struct YoloFixture : ox_test::OxLogTest {
  std::shared_ptr<engine_test::FakeModelRunner> model =
      std::make_shared<engine_test::FakeModelRunner>();
  // The algorithm is a member, so calls within one test share it and a test can check what it
  // remembers between them.
  Alg alg;
  std::vector<item_in_t> batch;
  std::vector<item_alg_t> results;

  // The SDK serves the matrices' memory.
  void SetUp() override {
    OxLogTest::SetUp();
    // The SDK must be running before a test body builds its first matrix.
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    alg.SetModel(model);
    model->output_names = {"out"};
  }
  void TearDown() override { EXPECT_EQ(QVIVS_SDK_DeInit(), 0); }

  // The type is passed separately from the matrix, because the detector judges an output by its
  // type code first: 1 for boxes, 4 for quadrilaterals. The pictures are copied into a member, so
  // the items outlive both calls.
  int32_t Decode(const std::vector<item_in_t>& pictures, qvop_matrix_t matrix, int32_t type) {
    model->outputs["out"] = ModelOutput{matrix, type};
    batch = pictures;
    results.assign(batch.size(), item_alg_t());
    EXPECT_EQ(alg.PreProcess(batch), 0);
    return alg.PostProcess(results);
  }
  // Throws for an entry outside the batch; the entry must already hold a result object, which
  // PostProcess supplies on success and on failure.
  const std::vector<item_od_obj_t>& Objs(size_t entry) { return results.at(entry).od_result->objs; }
};

using AlgYoloTest = YoloFixture<AlgYOLO>;
using AlgYoloPolyTest = YoloFixture<AlgYOLOPOLY>;

// Corners are centre minus and plus half the size, times the picture size. For the truncated case,
// 50 - 0.78 = 49.22 gives 49 and 50 + 0.78 = 50.78 gives 50. Left and top are raised to 0, right
// and bottom lowered to the last pixel, and neither is limited on its other side.
TEST_F(AlgYoloTest, BoxesComeFromCentreAndSizeTruncatedAndClampedOutwardsOnly) {
  struct Case {
    const char* label;
    int32_t w, h;
    float cx, cy, bw, bh;
    Rect rect;
  };
  // Starting beyond the right edge, the left side is 1.125 * 640 = 720 and stays, while the right,
  // 880, drops to 639, so left may exceed right. In the wide picture the right side is 0.875 *
  // 40000 = 35000, within the picture but not within 16 bits, and is stored as 35000 - 65536 =
  // -30536.
  const Case cases[] = {
      {"Inside", 640, 480, 0.5f, 0.5f, 0.25f, 0.5f, {240, 120, 400, 360}},
      {"TruncatedTowardZero", 100, 100, 0.5f, 0.5f, 0.015625f, 0.03125f, {49, 48, 50, 51}},
      {"LeftAndTopRaisedToZero", 640, 480, 0.0625f, 0.125f, 0.25f, 0.5f, {0, 0, 120, 180}},
      {"RightAndBottomLoweredToTheLastPixel",
       640,
       480,
       0.9375f,
       0.875f,
       0.25f,
       0.5f,
       {520, 300, 639, 479}},
      {"EndingBeforeTheLastPixelStays", 64, 64, 0.75f, 0.75f, 0.4375f, 0.4375f, {34, 34, 62, 62}},
      {"StartingBeyondTheRightEdgeKeepsItsLeft",
       640,
       480,
       1.25f,
       0.5f,
       0.25f,
       0.5f,
       {720, 120, 639, 360}},
      {"WiderThanSixteenBitsWraps", 40000, 100, 0.5f, 0.5f, 0.75f, 0.5f, {5000, 25, -30536, 75}},
      // Beyond 32 bits the conversion saturates (low 16 bits of INT32_MAX
      // are -1); not a number gives 0.
      {"BeyondThirtyTwoBitsSaturates", 640, 480, 1e30f, 0.5f, 0.25f, 0.5f, {0, 120, -1, 360}},
      {"NotANumberGivesZero", 640, 480, std::nanf(""), 0.5f, 0.25f, 0.5f, {0, 120, 0, 360}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The three trailing values differ on purpose, since the detector changes their order.
    RowMatrix rows({YoloRow(c.cx, c.cy, c.bw, c.bh, 0.75f, 3, 0, 70, 80, 90)}, kBoxWords);
    ASSERT_EQ(Decode({Picture(c.w, c.h)}, rows.get(), 1), 0);
    ASSERT_EQ(Objs(0).size(), 1u);
    const item_od_obj_t& obj = Objs(0)[0];
    ExpectRect(obj, c.rect);
    EXPECT_EQ(obj.point_num, 0);
    // A plain box has no polygon, so the point count and the whole point array must be zero, not
    // left over.
    for (uint32_t point : obj.points) EXPECT_EQ(point, 0u);
    EXPECT_EQ(obj.label, 3);
    // The first two extra values arrive swapped: the row has 70, 80, 90 and the object 80, 70, 90.
    EXPECT_EQ(obj.ext[0], 80);
    EXPECT_EQ(obj.ext[1], 70);
    EXPECT_EQ(obj.ext[2], 90);
    EXPECT_EQ(obj.confidence, 0.75f);
    EXPECT_TRUE(TakeLines().empty());
  }
}

TEST_F(AlgYoloTest, RowsGoToTheirItemsAndRowsNamingNoItemAreSkippedWithAWarning) {
  // Valid and invalid rows are interleaved, and items are out of order, so the test shows that a
  // bad row skips itself without ending the loop. An index equal to the batch size is already
  // invalid: with two pictures, just 0 and 1 are accepted.
  const std::vector<DetectionRow> rows = {
      YoloRow(0.5f, 0.5f, 0.5f, 0.5f, 0.9f, 1, 1),   // item 1, its picture 200 x 100
      YoloRow(0.5f, 0.5f, 0.5f, 0.5f, 0.8f, 2, -1),  // no item
      YoloRow(0.5f, 0.5f, 0.5f, 0.5f, 0.7f, -1, 0),  // no class
      YoloRow(0.5f, 0.5f, 0.5f, 0.5f, 0.6f, 4, 2),   // the batch has two items
      YoloRow(0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0, 0),   // item 0, 40 x 20
      YoloRow(0.25f, 0.5f, 0.5f, 0.5f, 0.4f, 5, 1),
  };
  RowMatrix matrix(rows, kBoxWords);
  ASSERT_EQ(Decode({Picture(40, 20), Picture(200, 100)}, matrix.get(), 1), 0);
  ASSERT_EQ(Objs(0).size(), 1u);
  EXPECT_EQ(Objs(0)[0].confidence, 0.5f);
  // The same normalised box gives 10, 5 to 30, 15 here and 50, 25 to 150, 75 in the other item, so
  // scaling by the wrong picture would be noticed.
  ExpectRect(Objs(0)[0], {10, 5, 30, 15});
  ASSERT_EQ(Objs(1).size(), 2u);
  EXPECT_EQ(Objs(1)[0].label, 1);
  ExpectRect(Objs(1)[0], {50, 25, 150, 75});
  // Objects of one item keep the order of their rows: class 1 came first, class 5 last.
  EXPECT_EQ(Objs(1)[1].label, 5);
  ExpectRect(Objs(1)[1], {0, 25, 100, 75});
  // A skipped row is a warning and the call still succeeds. The lines follow row order, and each
  // names both indices whichever one was at fault.
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{
                             {"Warning", "invalid param: batchIdx = -1, label = 2\n"},
                             {"Warning", "invalid param: batchIdx = 0, label = -1\n"},
                             {"Warning", "invalid param: batchIdx = 2, label = 4\n"},
                         }));
}

// Rows outside the active range are not results, though they look valid
// (a zero row is class 0 of item 0).
TEST_F(AlgYoloTest, OnlyTheActiveRangeIsRead) {
  // The filler rows are complete detections of class 8 for item 0, so reading even one of them
  // would add an object or change the label.
  RowMatrix matrix({YoloRow(0.5f, 0.5f, 0.5f, 0.5f, 0.9f, 7, 0)}, kBoxWords, 3, 2,
                   YoloRow(0.5f, 0.5f, 0.5f, 0.5f, 0.1f, 8, 0));
  ASSERT_EQ(Decode({Picture(40, 20)}, matrix.get(), 1), 0);
  ASSERT_EQ(Objs(0).size(), 1u);
  EXPECT_EQ(Objs(0)[0].label, 7);

  // An empty range is a success with no objects, not an error, which is the normal outcome for a
  // picture without detections.
  RowMatrix empty({}, kBoxWords, 0, 2, YoloRow(0.5f, 0.5f, 0.5f, 0.5f, 0.1f, 8, 0));
  ASSERT_EQ(Decode({Picture(40, 20)}, empty.get(), 1), 0);
  EXPECT_TRUE(Objs(0).empty());
}

// Each failed check leaves every entry with a fresh, empty object in place
// of what it held.
TEST_F(AlgYoloTest, FailedChecksLeaveFreshEmptyObjects) {
  RowMatrix good({YoloRow(0.5f, 0.5f, 0.5f, 0.5f, 0.9f, 1, 0)}, kBoxWords);
  // One word fewer than a box row needs. The type code is right, so the row length check is the
  // one that has to refuse it.
  RowMatrix short_rows({DetectionRow(18, 0)}, 18);
  struct Case {
    const char* label;
    std::vector<std::string> names;
    qvop_matrix_t matrix;
    int32_t type;
    const char* error;
  };
  const Case cases[] = {
      {"NoOutput", {}, good.get(), 1, "output num 0 != 1!\n"},
      {"TwoOutputs", {"out", "out2"}, good.get(), 1, "output num 2 != 1!\n"},
      {"GetOutputFailed",
       {"missing"},
       good.get(),
       1,
       "output blob type 65535 is not NetResultYolo!\n"},
      {"QuadrilateralOutput", {"out"}, good.get(), 4, "output blob type 4 is not NetResultYolo!\n"},
      {"NoMatrix", {"out"}, nullptr, 1, "QVOP_Matrix_GetActiveRange Failed!\n"},
      {"RowsShorterThanADecodedRow", {"out"}, short_rows.get(), 1, "get QVOP_Matrix_Ptr2 faild\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    model->output_names = c.names;
    model->outputs["out"] = ModelOutput{c.matrix, c.type};
    batch = {Picture(40, 20), Picture(40, 20)};
    // The first entry starts with a result of two objects. PostProcess must replace the pointer
    // and not clear the shared object, because another holder may still be reading it.
    auto previous = std::make_shared<item_od_out_t>();
    previous->objs.resize(2);
    results.assign(2, item_alg_t());
    results[0].od_result = previous;
    ASSERT_EQ(alg.PreProcess(batch), 0);
    EXPECT_EQ(alg.PostProcess(results), -1);
    for (const item_alg_t& entry : results) {
      ASSERT_NE(entry.od_result, nullptr);
      EXPECT_NE(entry.od_result, previous);
      EXPECT_TRUE(entry.od_result->objs.empty());
      EXPECT_TRUE(entry.od_result->feats.empty());
    }
    // The test's own pointer is the last one left, which shows that the entry let go of the old
    // result and nothing else kept it.
    EXPECT_EQ(previous.use_count(), 1);
    EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", c.error}}));
  }
}

// Forward with a failing PostProcess: the error, and valid empty objects.
TEST_F(AlgYoloTest, ForwardReportsAFailedDecodingWithEmptyResults) {
  // The code 65535 belongs to neither detector, so decoding is refused at the type check.
  model->outputs["out"] = ModelOutput{nullptr, 65535};
  std::vector<item_in_t> items = {Picture(8, 8)};
  std::vector<item_alg_t> entries(1);
  EXPECT_EQ(alg.Forward(items, entries), -1);
  ASSERT_NE(entries[0].od_result, nullptr);
  EXPECT_TRUE(entries[0].od_result->objs.empty());
  // Two messages are expected in this order: the decoder's own reason, then the general one from
  // Forward.
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"output blob type 65535 is not NetResultYolo!\n",
                                      "alg postprocess failed!\n"}));
}

// Corners are scaled by 100 and 50 and truncated: 0.119 * 100 = 11.9 gives 11, and 0.819 * 50 =
// 40.95 gives 40. Both directions of travel are accepted, and the points keep the order of the
// row. The rect is the extent of the clamped corners, so starting at 50, 40 still gives 10, 10 as
// its upper left.
TEST_F(AlgYoloPolyTest, QuadrilateralsAreScaledTestedForShapeAndClamped) {
  struct Case {
    const char* label;
    float corners[8];
    bool kept;
    int16_t points[8];  // x, y of P0 .. P3
    Rect rect;
  };
  // Picture 100 x 50.
  const Case cases[] = {
      {"Convex",
       {0.1f, 0.2f, 0.5f, 0.2f, 0.5f, 0.8f, 0.1f, 0.8f},
       true,
       {10, 10, 50, 10, 50, 40, 10, 40},
       {10, 10, 50, 40}},
      {"ConvexTheOtherWayRound",
       {0.5f, 0.8f, 0.1f, 0.8f, 0.1f, 0.2f, 0.5f, 0.2f},
       true,
       {50, 40, 10, 40, 10, 10, 50, 10},
       {10, 10, 50, 40}},
      {"Crossed", {0.1f, 0.2f, 0.5f, 0.2f, 0.1f, 0.8f, 0.5f, 0.8f}, false, {}, {}},
      {"FirstCornerOnTheSideLine", {0.1f, 0.2f, 0.3f, 0.2f, 0.5f, 0.2f, 0.2f, 0.8f}, false, {}, {}},
      {"AllCornersEqual",
       {0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f},
       true,
       {30, 15, 30, 15, 30, 15, 30, 15},
       {30, 15, 30, 15}},
      {"CornersClamped",
       {-0.1f, -0.2f, 1.5f, -0.2f, 1.5f, 2.0f, -0.1f, 2.0f},
       true,
       {0, 0, 99, 0, 99, 49, 0, 49},
       {0, 0, 99, 49}},
      {"Truncated",
       {0.119f, 0.219f, 0.519f, 0.219f, 0.519f, 0.819f, 0.119f, 0.819f},
       true,
       {11, 10, 51, 10, 51, 40, 11, 40},
       {11, 10, 51, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RowMatrix rows({PolyRow(c.corners, 0.625f, 6, 0, 110, 120, 130)}, kQuadWords);
    ASSERT_EQ(Decode({Picture(100, 50)}, rows.get(), 4), 0);
    // A quadrilateral dropped for its shape leaves no log line, unlike a row with a bad item or
    // class index.
    EXPECT_TRUE(TakeLines().empty());
    if (!c.kept) {
      EXPECT_TRUE(Objs(0).empty());
      continue;
    }
    ASSERT_EQ(Objs(0).size(), 1u);
    const item_od_obj_t& obj = Objs(0)[0];
    EXPECT_EQ(obj.point_num, 4);
    for (int i = 0; i < 4; ++i) {
      // Both coordinates share one 32-bit word, so the comparison goes through PackOdPoint, the
      // packing the object is expected to use.
      EXPECT_EQ(obj.points[i], PackOdPoint(c.points[2 * i], c.points[2 * i + 1])) << i;
    }
    // The array has room for 30 points; those after the fourth must be zero.
    for (int i = 4; i < 30; ++i) EXPECT_EQ(obj.points[i], 0u) << i;
    ExpectRect(obj, c.rect);
    EXPECT_EQ(obj.label, 6);
    EXPECT_EQ(obj.ext[0], 120);
    EXPECT_EQ(obj.ext[1], 110);
    EXPECT_EQ(obj.ext[2], 130);
    EXPECT_EQ(obj.confidence, 0.625f);
  }
}

TEST_F(AlgYoloPolyTest, RowsNamingNoItemAndWrongOutputsAreReported) {
  const float square[8] = {0.1f, 0.1f, 0.9f, 0.1f, 0.9f, 0.9f, 0.1f, 0.9f};
  // The valid row lies between two invalid ones, and the filler of class 9 surrounds the active
  // range. Decoding it would add an object beyond the one expected.
  RowMatrix rows(
      {PolyRow(square, 0.5f, 1, 1), PolyRow(square, 0.5f, 2, 0), PolyRow(square, 0.5f, -2, 0)},
      kQuadWords, 1, 1, PolyRow(square, 0.5f, 9, 0));
  ASSERT_EQ(Decode({Picture(10, 10)}, rows.get(), 4), 0);
  ASSERT_EQ(Objs(0).size(), 1u);
  EXPECT_EQ(Objs(0)[0].label, 2);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{
                             {"Warning", "invalid param: batchIdx = 1, label = 1\n"},
                             {"Warning", "invalid param: batchIdx = 0, label = -2\n"},
                         }));

  // The same rows under the box type are refused before any is decoded, and the entry ends up with
  // an empty result.
  EXPECT_EQ(Decode({Picture(10, 10)}, rows.get(), 1), -1);
  EXPECT_TRUE(Objs(0).empty());
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{"output blob type 1 is not NetResultYoloPoly!\n"});
  // Rows of a box output are too short for quadrilaterals.
  RowMatrix boxes({YoloRow(0.5f, 0.5f, 0.5f, 0.5f, 0.9f, 1, 0)}, kBoxWords);
  EXPECT_EQ(Decode({Picture(10, 10)}, boxes.get(), 4), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"get QVOP_Matrix_Ptr2 faild\n"});
}

// The quadrilateral detector does not act on the sensitivity command: it answers 0 and sends
// nothing to the node, where the box detector would read and set thresholds.
TEST_F(AlgYoloPolyTest, KeepsTheDefaultControl) {
  SensityControlRecord command = {};
  command.value = 70;
  EXPECT_EQ(alg.Control(7, &command), 0);
  EXPECT_TRUE(model->node_commands.empty());
}

// The sensitivity command of kind 7.
struct SensityFixture : AlgYoloTest {
  int32_t Send(int32_t value, uint32_t disable = 0, int32_t kind = 7) {
    // The record starts zeroed, so that fields a test does not name have a known value.
    SensityControlRecord command = {};
    command.value = value;
    command.disable = disable;
    return alg.Control(kind, &command);
  }
};

// A positive value sets all classes to 1 - value / 100: 70 gives 0.3, 33 gives 0.67. The value is
// not capped, so 150 gives -0.5. Zero or less brings back the captured thresholds. The steps share
// one algorithm, and the capture happens on the first, before 0.3 is written.
TEST_F(SensityFixture, SetsEveryClassAndRestoresTheThresholdsCapturedFirst) {
  model->node_thresholds = {0.25f, 0.5f, 0.75f};
  struct Step {
    int32_t value;
    std::vector<float> thresholds;
  };
  const Step steps[] = {
      {70, {0.3f, 0.3f, 0.3f}},   {100, {0.0f, 0.0f, 0.0f}}, {150, {-0.5f, -0.5f, -0.5f}},
      {1, {0.99f, 0.99f, 0.99f}}, {0, {0.25f, 0.5f, 0.75f}}, {33, {0.67f, 0.67f, 0.67f}},
      {-5, {0.25f, 0.5f, 0.75f}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.value);
    EXPECT_EQ(Send(step.value), 0);
    EXPECT_EQ(model->node_thresholds, step.thresholds);
  }
  EXPECT_TRUE(TakeLines().empty());
  // The capture is not refreshed: the model's own values come back even
  // after the node was given others.
  model->node_thresholds = {0.9f, 0.9f, 0.9f};
  // Had the second restore captured anew, 0.9 would come back instead of the first values.
  EXPECT_EQ(Send(0), 0);
  EXPECT_EQ(model->node_thresholds, (std::vector<float>{0.25f, 0.5f, 0.75f}));
}

// Pins the bytes exchanged with the node: a 64-byte record to get the parameters and a 32-byte one
// to set them. A change in either size or in the position of the count would be misread by the
// node.
TEST_F(SensityFixture, RecordsHaveTheNodesLayout) {
  model->node_thresholds = {0.5f, 0.5f};
  ASSERT_EQ(Send(70), 0);
  ASSERT_EQ(model->get_records.size(), 1u);
  EXPECT_EQ(model->get_records[0], std::vector<uint8_t>(64, 0)) << "a zeroed get record";
  ASSERT_EQ(model->set_records.size(), 1u);
  const std::vector<uint8_t>& set = model->set_records[0];
  ASSERT_EQ(set.size(), 32u);
  uint32_t count = 0;
  std::memcpy(&count, set.data(), 4);
  EXPECT_EQ(count, 2u);
  for (size_t i = 4; i < 8; ++i) EXPECT_EQ(set[i], 0) << i;
  // The pointer stored at byte 8 is left out because its value differs from run to run; the bytes
  // after it must be zero.
  for (size_t i = 8 + sizeof(void*); i < 32; ++i) EXPECT_EQ(set[i], 0) << i;
  // One get and then one set: the current parameters are needed first, for the class count and for
  // the capture.
  EXPECT_EQ(model->node_commands, (std::vector<int32_t>{1, 2}));
}

TEST_F(SensityFixture, DisabledOtherKindsAndNodeFailures) {
  model->node_thresholds = {0.4f};
  // A disabled command counts as handled: it returns 0, logs a line of level Info and does not
  // reach the node.
  EXPECT_EQ(Send(70, 1), 0);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Info", "sensity is disabled! skip!\n"}}));
  // Other kinds also return 0 without node traffic, and they leave no line either.
  EXPECT_EQ(Send(70, 0, 8), 0);
  EXPECT_EQ(Send(70, 0, 1007), 0);
  EXPECT_TRUE(model->node_commands.empty());
  EXPECT_EQ(model->node_thresholds, std::vector<float>{0.4f});

  // A failed get ends the command before a set is tried, and a failed set leaves the node's
  // thresholds as they were. The caller sees -1 for both, so the message is what tells them apart.
  model->node_get_result = -3;
  EXPECT_EQ(Send(70), -1);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", "get yolo param failed!\n"}}));
  model->node_get_result = 0;
  model->node_set_result = -4;
  EXPECT_EQ(Send(70), -1);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", "update yolo thresh failed!\n"}}));
  EXPECT_EQ(model->node_thresholds, std::vector<float>{0.4f});
  // Without a model nothing can be asked.
  AlgYOLO detached;
  SensityControlRecord command = {};
  command.value = 70;
  EXPECT_EQ(detached.Control(7, &command), -1);
  EXPECT_EQ(detached.Control(7, nullptr), -1);
  // Two refused calls, one without a model and one that also has no record, leave a single message
  // between them.
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"get yolo param failed!\n"});
}

// The thresholds captured at the first command that was not disabled.
TEST_F(SensityFixture, ADisabledOrFailedFirstCommandCapturesNothing) {
  model->node_thresholds = {0.2f};
  EXPECT_EQ(Send(70, 1), 0);
  model->node_set_result = -1;
  EXPECT_EQ(Send(70), -1);  // captured here, before the failed set
  model->node_set_result = 0;
  model->node_thresholds = {0.8f};
  EXPECT_EQ(Send(0), 0);
  EXPECT_EQ(model->node_thresholds, std::vector<float>{0.2f});
}

// The engine makes both by class name (every registered name is checked
// against the class list by the registry's tests).
TEST(AlgYoloRegistryTest, BothDetectorsAreCreatedByName) {
  auto yolo = CreateOperatorInstance<AlgBASE>("AlgYOLO", nullptr);
  auto poly = CreateOperatorInstance<AlgBASE>("AlgYOLOPOLY", nullptr);
  // Checks the concrete class, since the factory returns the base type for both names.
  EXPECT_NE(dynamic_cast<AlgYOLO*>(yolo.get()), nullptr);
  EXPECT_NE(dynamic_cast<AlgYOLOPOLY*>(poly.get()), nullptr);
}

}  // namespace alg_yolo_test
