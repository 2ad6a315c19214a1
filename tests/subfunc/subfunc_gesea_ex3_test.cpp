// The hand-operation assessment's class, streak counters, geometric queries
// and frame process.
#include "subfunc_gesea/subfunc_gesea_ex3.h"

#include <cstring>
#include <string>
#include <vector>

#include "gesea_ex3_fixture.h"
#include "subfunc_gesea/subfunc_gesea_ex3_records.h"
#include "subfunc_registry.h"

namespace subfunc_test {
namespace {

// A failed platform handle is logged and leaves alg_handle null, yet SetCreateParams returns 0 and
// mem_handle is set. Callers can't take the return value as proof that alg_handle exists.
TEST_F(GeseaEx3Test, CreateWithoutPlatformConfigLogsAndStillSucceeds) {
  FuncBase* made = FindSubfuncFactory("SUBFUNC_GESEA_EX3")();
  auto* func = dynamic_cast<Ex3*>(made);
  ASSERT_NE(func, nullptr);
  qvpipe_create_base_tag base{};
  qvpipe_create_func_ocr_tag block{};
  block.base = &base;
  // The text "SetCreateParams" goes to standard output and not to the log, so it has to be
  // captured around the call.
  testing::internal::CaptureStdout();
  EXPECT_EQ(func->SetCreateParams(&block), 0);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("SetCreateParams\n"), std::string::npos);
  EXPECT_EQ(CountLine("Error", "QVIVS_ALG_Utils_Create failed\n"), 1);
  EXPECT_NE(func->mem_handle, nullptr);
  EXPECT_EQ(func->alg_handle, nullptr);
  // The factory hands over ownership, so the test deletes the object, through the base pointer it
  // was given.
  delete made;
}

// Checks that the operation entries are zeroed on allocation, then that release looks at the
// record's type first.
TEST_F(GeseaEx3Test, OutputRecordCarriesZeroedOperationEntries) {
  Ex3 func;
  auto* record = static_cast<qvpipe_output_medical_teaching_t*>(func.AllocOutputMem());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->type, QVPIPE_MEDICAL_TEACHING_TYPE);
  ASSERT_NE(record->opt_infos, nullptr);
  const MedicalTeachingOptInfo zero{};
  for (int i = 0; i < QVPIPE_MEDICAL_TEACHING_OPT_INFOS; ++i) {
    EXPECT_EQ(std::memcmp(&record->opt_infos[i], &zero, sizeof(zero)), 0) << i;
  }
  // A wrong type makes the release return -2 and leave the record allocated. That is why the same
  // pointer can get its type back and be released with 0 afterwards.
  record->type = 81;
  EXPECT_EQ(func.ReleaseOutputMem(record), -2);
  EXPECT_EQ(CountLine("Error", "[SubfuncGESEA] output type [81] is not [80]\n"), 1);
  record->type = QVPIPE_MEDICAL_TEACHING_TYPE;
  EXPECT_EQ(func.ReleaseOutputMem(record), 0);
}

// Unknown colour values, one new value per frame over a long run, give
// index 0 and leave the map at its six colours.
TEST_F(GeseaEx3Test, ColorMapSendsTheSixColoursAndUnknownValuesToZero) {
  Ex3 func;
  const int32_t values[] = {0x0000FF, 0x00FFFF, 0x00FF00, 0xFF0000, 0, 0xFFFFFF};
  // The position in the array is the expected index: 0x0000FF is 0, and the value 0 is an ordinary
  // colour with index 4.
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(func.ColorIndex(values[i]), i);
  EXPECT_EQ(func.color_map.size(), 6u);
  // Unknown values share index 0 with 0x0000FF, so a caller can't tell the two apart by the index.
  for (int32_t unknown : {-1, 0x123456, 0x7FFFFFFF}) EXPECT_EQ(func.ColorIndex(unknown), 0);
  // A lookup that inserts missing keys, as operator[] of a standard map does, would add one entry
  // per value here and let the map grow with the length of the run.
  for (int32_t frame = 0; frame < 5000; ++frame) func.ColorIndex(0x100000 + frame);
  EXPECT_EQ(func.color_map.size(), 6u);
}

// Command 4 is accepted with a null argument and returns 0, but the frame count, streaks,
// published colours and handedness all keep their values.
TEST_F(GeseaEx3Test, FlushCommandLeavesTheAssessmentAlone) {
  Ex3 func;
  func.frame_idx = 12;
  func.cell.g[3] = {5, 11, -1};
  func.completed[2].place_success = 1;
  func.handed_norm[0] = 2;
  EXPECT_EQ(func.Control(4, nullptr), 0);
  EXPECT_EQ(func.frame_idx, 12);
  EXPECT_EQ(func.cell.g[3].count, 5);
  EXPECT_EQ(func.completed[2].place_success, 1);
  EXPECT_EQ(func.handed_norm[0], 2);
}

// One call of StreakCounter::Update: the counter before it, the arguments, and the counter
// expected afterwards.
struct StreakCase {
  const char* name;
  subfunc_gesea::StreakCounter before;
  int32_t frame;
  int32_t gap;
  subfunc_gesea::StreakCounter after;
};

// The gap is a distance in either direction. From last frame 5 with gap 2, frame 7 continues the
// streak (3 becomes 4) and frame 8 restarts it at 1. From last frame 9, frame 7 continues too and
// moves last_frame back to 7, while frame 5 restarts. Update also sets aux to -1, as the second
// row shows with its 7, so a value kept there has to be written after the call.
TEST(GeseaEx3Streak, UpdatesByTheGapRule) {
  const StreakCase cases[] = {
      {"new", {0, -1, -1}, 4, 2, {1, 4, -1}},
      {"within gap", {3, 5, 7}, 7, 2, {4, 7, -1}},
      {"past gap", {3, 5, -1}, 8, 2, {1, 8, -1}},
      {"backwards within", {3, 9, -1}, 7, 2, {4, 7, -1}},
      {"backwards past", {3, 9, -1}, 5, 2, {1, 5, -1}},
  };
  for (const StreakCase& c : cases) {
    subfunc_gesea::StreakCounter counter = c.before;
    counter.Update(c.frame, c.gap);
    EXPECT_EQ(counter.count, c.after.count) << c.name;
    EXPECT_EQ(counter.last_frame, c.after.last_frame) << c.name;
    EXPECT_EQ(counter.aux, c.after.aux) << c.name;
  }
  const subfunc_gesea::StreakCounter start;
  EXPECT_EQ(start.count, 0);
  EXPECT_EQ(start.last_frame, -1);
  EXPECT_EQ(start.aux, -1);
  // Recent needs a count of at least 6 and a last frame at most 5 back: 15 - 10 passes, 16 - 10
  // doesn't, and a count of 5 fails even in the same frame. The extra parentheses keep the commas
  // in the braces from splitting the macro arguments.
  EXPECT_TRUE((subfunc_gesea::StreakCounter{6, 10, -1}.Recent(15)));
  EXPECT_FALSE((subfunc_gesea::StreakCounter{6, 10, -1}.Recent(16)));
  EXPECT_FALSE((subfunc_gesea::StreakCounter{5, 10, -1}.Recent(10)));
}

TEST_F(GeseaEx3Test, ErrorCounterContinuesOnlyForTheSameWrongColour) {
  // A colour-0 cell holding a lone colour-2 item, no handle over it.
  struct Step {
    int32_t frame;
    int32_t item_color;
    int32_t count;
    int32_t aux;
  };
  // Frame 5 brings colour 3 while the streak of colour 2 is still fresh, so it is ignored and
  // last_frame stays 3. Frame 9 is 6 frames after that and continues to 3. Frame 16 is 7 after
  // frame 9, too far, so colour 3 takes the counter over at 1.
  const Step steps[] = {{0, 0x00FF00, 1, 2},
                        {3, 0x00FF00, 2, 2},
                        {5, 0xFF0000, 2, 2},
                        {9, 0x00FF00, 3, 2},
                        {16, 0xFF0000, 1, 3}};
  Ex3 func;
  func.origin_width = kEx3Width;
  func.origin_height = kEx3Height;
  for (const Step& step : steps) {
    Ex3Scene scene;
    const int cell = scene.Cell(Ex3Rect(400, 400, 500, 500), 0x0000FF);
    scene.Item(Ex3Rect(410, 410, 490, 490), step.item_color);
    // Class 3 is the class that the cell test counts as correct with an item of the cell's own
    // colour; with a lone item of another colour the error counter moves instead.
    scene.CellClass(cell, 3);
    func.frame_idx = step.frame;
    func.UpdateCellStates(scene.Detections(), scene.Classifications());
    EXPECT_EQ(func.aocao.error[0].count, step.count) << step.frame;
    EXPECT_EQ(func.aocao.error[0].last_frame, step.frame == 5 ? 3 : step.frame) << step.frame;
    EXPECT_EQ(func.aocao.error[0].aux, step.aux) << step.frame;
  }
}

// ---- queries ----

TEST_F(GeseaEx3Test, BoxIoUHasNoPlusOneAndStrictOverlap) {
  // The shared part is 5 x 10 = 50 and the union 100 + 100 - 50 = 150. With a plus one on each
  // side it would be 66 / 176 = 0.375. Boxes that share just an edge have no overlap.
  EXPECT_FLOAT_EQ(Ex3::BoxIoU(Ex3Rect(0, 0, 10, 10), Ex3Rect(5, 0, 15, 10)), 50.0f / 150.0f);
  EXPECT_EQ(Ex3::BoxIoU(Ex3Rect(0, 0, 10, 10), Ex3Rect(10, 0, 20, 10)), 0.0f);
  // A box over the full 16-bit range is 65535 wide and high, and that area doesn't fit a signed
  // 32-bit integer, so the areas need a wider type.
  EXPECT_EQ(Ex3::BoxIoU(Ex3Rect(-32768, -32768, 32767, 32767), Ex3Rect(0, 0, 10, 10)) > 0.0f, true);
}

// The limits are strict: 29 is at the border and 30 is not. On the far sides the limits are 1000 -
// 30 = 970 and 800 - 30 = 770, which still count as inside, while 971 and 771 are at the border.
TEST_F(GeseaEx3Test, AtBorderWithinThirtyPixels) {
  Ex3 func;
  func.origin_width = 1000;
  func.origin_height = 800;
  EXPECT_TRUE(func.AtBorder(Ex3Rect(29, 100, 200, 200)));
  EXPECT_FALSE(func.AtBorder(Ex3Rect(30, 30, 970, 770)));
  EXPECT_TRUE(func.AtBorder(Ex3Rect(100, 100, 971, 200)));
  EXPECT_TRUE(func.AtBorder(Ex3Rect(100, 100, 200, 771)));
}

// The centres (110, 110) and (120, 110) are 10 px apart, so the near test accepts the pair and
// returns 0, the head's index in the record, although the head is straight and the handle curved.
TEST_F(GeseaEx3Test, FindPartnerObjectNearCentresSkipsTheClassificationCheck) {
  Ex3 func;
  Ex3Scene scene;
  scene.Main(Ex3Rect(100, 100, 120, 120), 0, Ex3::kStraightHead);
  const int handle = scene.Main(Ex3Rect(110, 100, 130, 120), 0, Ex3::kCurvedHandle);
  // A grip over the head of the wrong handle type would refuse it after
  // the near test.
  scene.Grip(Ex3Rect(100, 100, 120, 120), 1, Ex3::kCurvedHandle);
  const Ex3::Detections detections = scene.Detections();
  const Ex3::Classifications classifications = scene.Classifications();
  EXPECT_EQ(func.FindPartnerObject(detections, classifications, scene.main_storage()[handle],
                                   Ex3::kStraightHead),
            0);
}

TEST_F(GeseaEx3Test, FindPartnerObjectRefusesAGripOfTheWrongHandleType) {
  // Centres 71 px apart, sides 60: past the near test.
  struct Case {
    int32_t grip_handle;
    int32_t action;
    bool with_grip;
    int32_t expected;
  };
  // A grip refuses the pair just in the first row, where its handle is of the other type and its
  // action is 1. The same wrong handle with action 3, a matching handle, or no grip at all let the
  // head at index 0 be found.
  const Case cases[] = {{Ex3::kCurvedHandle, 1, true, -1},
                        {Ex3::kStraightHandle, 1, true, 0},
                        {Ex3::kCurvedHandle, 3, true, 0},
                        {Ex3::kCurvedHandle, 1, false, 0}};
  for (const Case& c : cases) {
    Ex3 func;
    Ex3Scene scene;
    scene.Main(Ex3Rect(100, 100, 160, 160), 0, Ex3::kStraightHead);
    const int other = scene.Main(Ex3Rect(150, 150, 210, 210), 0, Ex3::kStraightHandle);
    // The grip box is 2 px shorter than the head, which makes their overlap 58 / 60, about 0.97,
    // without being the same rectangle.
    if (c.with_grip) scene.Grip(Ex3Rect(100, 100, 160, 158), c.action, c.grip_handle);
    scene.AddClassRecord(Ex3::kServiceGripHandle);
    const Ex3::Detections detections = scene.Detections();
    const Ex3::Classifications classifications = scene.Classifications();
    EXPECT_EQ(func.FindPartnerObject(detections, classifications, scene.main_storage()[other],
                                     Ex3::kStraightHead),
              c.expected)
        << c.grip_handle << " " << c.action << " " << c.with_grip;
  }
}

// Checks the polygon through the Debug line, since the return value alone only tells that enough
// of the box is covered.
TEST_F(GeseaEx3Test, CheckMatchHandleBuildsThePolygonFromTheHeadQuadrant) {
  SetLevel(ALG_LOG_DEBUG);
  Ex3 func;
  Ex3Scene scene;
  // Handle 200 x 100 at (100, 100); curved head in its bottom-right quadrant.
  scene.Main(Ex3Rect(100, 100, 300, 200), 0, Ex3::kCurvedHandle);
  scene.Main(Ex3Rect(220, 160, 280, 190), 0, Ex3::kCurvedHead);
  EXPECT_EQ(func.CheckMatchHandle(scene.Detections(), Ex3Rect(100, 100, 150, 125), 0.2f,
                                  Ex3::kCurvedHandle),
            1);
  // P = (l, t), (l + w/4, t), head centre (250, 175), (l, t + h/4); it
  // holds the whole box.
  const std::string expected =
      "CheckMatchHandle :: rect 100,140,iou 1.00000 3  7 ploy "
      "100.00,100.00,150.00,100.00,250.00,175.00,100.00,125.00 ploy "
      "100.00,100.00,150.00,100.00,150.00,125.00,100.00,125.00 \n";
  std::vector<std::string> polygons;
  // Other Debug lines may be logged as well, so the polygon lines are picked out by their prefix.
  // Comparing the whole list then also proves that there was exactly one.
  for (const LogLine& line : Lines()) {
    if (line.message.rfind("CheckMatchHandle", 0) == 0) polygons.push_back(line.message);
  }
  EXPECT_EQ(polygons, std::vector<std::string>{expected});
}

// The polygon runs from the head's centre to the handle's opposite corner, with a quarter point on
// each side next to that corner. For the first head the centre is (35, 25), the corner (200, 100),
// and the quarter points are (200, 75) and (150, 100). A head outside the handle gives the whole
// handle box.
TEST_F(GeseaEx3Test, CheckMatchHandleStatesOfEachQuadrant) {
  struct Case {
    qvpipe_rect_s16_t head;
    double p[8];
  };
  // Handle (0, 0)-(200, 100): w 200, hh 100.
  const Case cases[] = {
      {Ex3Rect(10, 10, 60, 40), {35, 25, 200, 75, 200, 100, 150, 100}},
      {Ex3Rect(140, 10, 190, 40), {0, 75, 165, 25, 50, 100, 0, 100}},
      {Ex3Rect(10, 60, 60, 90), {150, 0, 200, 0, 200, 25, 35, 75}},
      {Ex3Rect(140, 60, 190, 90), {0, 0, 50, 0, 165, 75, 0, 25}},
      {Ex3Rect(500, 500, 520, 520), {0, 0, 200, 0, 200, 100, 0, 100}},
  };
  for (const Case& c : cases) {
    Ex3 func;
    Ex3Scene scene;
    scene.Main(Ex3Rect(0, 0, 200, 100), 0, Ex3::kStraightHandle);
    scene.Main(c.head, 0, Ex3::kStraightHead);
    const double q[8] = {0, 0, 200, 0, 200, 100, 0, 100};
    // The result is pinned from both sides. The first polygon covers 3937.5 of 20000 px, a share
    // of about 0.197, so a threshold 0.001 lower must match and one 0.001 higher must not.
    const float share = Ex3::calculateIoU(c.p, q);
    // Threshold just below / above the share of the whole box that P covers.
    EXPECT_EQ(func.CheckMatchHandle(scene.Detections(), Ex3Rect(0, 0, 200, 100), share - 0.001f,
                                    Ex3::kStraightHandle),
              1)
        << c.head.left << "," << c.head.top;
    EXPECT_EQ(func.CheckMatchHandle(scene.Detections(), Ex3Rect(0, 0, 200, 100), share + 0.001f,
                                    Ex3::kStraightHandle),
              0)
        << c.head.left << "," << c.head.top;
  }
}

// The shared area is divided by the area of q and not by the union, so the order of the arguments
// matters: the 200 x 200 polygon around q gives 1.0, where a true IoU would be 0.25.
TEST(GeseaEx3Coverage, CalculateIoUIsTheShareOfQCoveredByP) {
  const double q[8] = {0, 0, 100, 0, 100, 100, 0, 100};
  const double half[8] = {0, 0, 50, 0, 50, 100, 0, 100};
  EXPECT_NEAR(Ex3::calculateIoU(half, q), 0.5f, 1e-6);
  const double larger[8] = {-50, -50, 150, -50, 150, 150, -50, 150};
  EXPECT_NEAR(Ex3::calculateIoU(larger, q), 1.0f, 1e-6);
  // The last two points are equal, which leaves a triangle over half of q. A repeated corner must
  // not upset the clipping.
  const double triangle_ish[8] = {0, 0, 100, 0, 0, 100, 0, 100};
  EXPECT_NEAR(Ex3::calculateIoU(triangle_ish, q), 0.5f, 1e-6);
  const double apart[8] = {200, 200, 300, 200, 300, 300, 200, 300};
  EXPECT_EQ(Ex3::calculateIoU(apart, q), 0.0f);
  const double touching[8] = {100, 0, 200, 0, 200, 100, 100, 100};
  EXPECT_EQ(Ex3::calculateIoU(touching, q), 0.0f);
  // q has no area here, and the answer has to be 0 instead of a division by zero.
  const double flat_q[8] = {0, 0, 100, 0, 100, 0, 0, 0};
  EXPECT_EQ(Ex3::calculateIoU(half, flat_q), 0.0f);
}

// The strip covers 300 of the first item's 10000 px, and that overlap of 0.03 is enough to take
// the item out of the count. The wide box holds both items and still gives 1. The last argument
// filters by colour index, with -1 for any colour.
TEST_F(GeseaEx3Test, CountFreeItemsNeverCountsATouchedItem) {
  Ex3 func;
  Ex3Scene scene;
  scene.Item(Ex3Rect(100, 100, 200, 200), 0x00FF00);
  scene.Item(Ex3Rect(400, 100, 500, 200), 0x00FF00);
  // A 3 x 100 strip on the first item: IoU 0.03.
  scene.Grip(Ex3Rect(197, 100, 200, 200), 1);
  const Ex3::Detections detections = scene.Detections();
  ASSERT_NEAR(Ex3::BoxIoU(Ex3Rect(100, 100, 200, 200), Ex3Rect(197, 100, 200, 200)), 0.03f, 1e-6);
  EXPECT_EQ(func.CountFreeItems(detections, Ex3Rect(100, 100, 200, 200), 0.02f, 0.1f, -1), 0);
  EXPECT_EQ(func.CountFreeItems(detections, Ex3Rect(100, 100, 500, 200), 0.02f, 0.1f, -1), 1);
  EXPECT_EQ(func.CountFreeItems(detections, Ex3Rect(400, 100, 500, 200), 0.02f, 0.1f, 2), 1);
  EXPECT_EQ(func.CountFreeItems(detections, Ex3Rect(400, 100, 500, 200), 0.02f, 0.1f, 3), 0);
}

TEST_F(GeseaEx3Test, CountMarkedObjectsModes) {
  Ex3 func;
  Ex3Scene scene;
  // Mode 1: a colour-1 class-175 object left of a corner box; found only
  // through the grown (and clamped) box.
  scene.Marked(Ex3Rect(0, 0, 10, 10), 0x00FFFF);
  // Mode 0: sub type and coarse type 175 count apart; both count twice.
  scene.Main(Ex3Rect(500, 500, 600, 600), 0, Ex3::kMarkedType);
  scene.Main(Ex3Rect(500, 500, 600, 600), Ex3::kMarkedType, Ex3::kMarkedType);
  const Ex3::Detections detections = scene.Detections();
  // Grown, (8, 8)-(18, 18) becomes (0, 0)-(28, 28): IoU 0.128; unclamped
  // (-2, -2)-(28, 28) it would be 0.111.
  const qvpipe_rect_s16_t corner = Ex3Rect(8, 8, 18, 18);
  // Without growth the corner box shares 2 x 2 px with the object, 4 / 196 or about 0.02, well
  // below 0.12. The second call differs just in the mode, the third in the colour, which is 2
  // where the object has 1.
  EXPECT_EQ(func.CountMarkedObjects(detections, corner, 0.12f, 1, 1, 0), 0);
  EXPECT_EQ(func.CountMarkedObjects(detections, corner, 0.12f, 1, 1, 1), 1);
  EXPECT_EQ(func.CountMarkedObjects(detections, corner, 0.12f, 1, 2, 1), 0);
  // The object with the type in one field adds 1 and the one with it in both adds 2, so two
  // objects give 3.
  EXPECT_EQ(func.CountMarkedObjects(detections, Ex3Rect(500, 500, 600, 600), 0.5f, 0), 3);
}

// Covers how overlap, colour and record order compete. The colourless item first overlaps less
// than the green one (0.9 against 1.0) and then more (1.0 against 0.7); the green index 2 is
// returned both times. With no coloured item at all the result is -1.
TEST_F(GeseaEx3Test, FindBestItemColorLaterRecordAndColourlessItems) {
  Ex3 func;
  Ex3Scene first;
  first.Item(Ex3Rect(100, 100, 200, 200), 0x00FF00);
  first.Item(Ex3Rect(100, 100, 190, 200), kEx3NoColor);
  const Ex3::Detections one = first.Detections();
  EXPECT_EQ(func.FindBestItemColor(one, Ex3Rect(100, 100, 200, 200), 0.5f, -1), 2);
  // A colourless item that overlaps best raises best without setting the colour.
  Ex3Scene colourless;
  colourless.Item(Ex3Rect(100, 100, 170, 200), 0x00FF00);
  colourless.Item(Ex3Rect(100, 100, 200, 200), kEx3NoColor);
  EXPECT_EQ(func.FindBestItemColor(colourless.Detections(), Ex3Rect(100, 100, 200, 200), 0.5f, -1),
            2);
  Ex3Scene only_colourless;
  only_colourless.Item(Ex3Rect(100, 100, 200, 200), kEx3NoColor);
  EXPECT_EQ(
      func.FindBestItemColor(only_colourless.Detections(), Ex3Rect(100, 100, 200, 200), 0.5f, -1),
      -1);
  // Two 52 records: the later one overrides.
  Ex3Scene second;
  second.Item(Ex3Rect(100, 100, 200, 200), 0xFF0000);
  Ex3::Detections both = {one[0], second.Detections()[0]};
  // Both items overlap fully, and the later record wins with colour 3. Asking for colour 2 brings
  // the earlier one back. A threshold of 1.0 finds nothing, since the overlap has to exceed it.
  EXPECT_EQ(func.FindBestItemColor(both, Ex3Rect(100, 100, 200, 200), 0.5f, -1), 3);
  EXPECT_EQ(func.FindBestItemColor(both, Ex3Rect(100, 100, 200, 200), 0.5f, 2), 2);
  EXPECT_EQ(func.FindBestItemColor(both, Ex3Rect(100, 100, 200, 200), 1.0f, -1), -1);
}

// ---- Process ----

TEST_F(GeseaEx3Test, UnsupportedOutputStreamRejectsTheFrame) {
  // The output map still holds the valid teaching output next to the unsupported stream. The frame
  // is refused all the same, and frame_idx shows that it wasn't counted.
  Ex3 func;
  GeseaOutput out(&func);
  Ex3Scene scene;
  scene.SetFrameType(QVIVS_VDS_FRAME_TYPE_NORMAL);
  qvpipe::OperatorDataMap output = out.Map();
  output["node.result_out"] = output.begin()->second;
  EXPECT_EQ(func.Process(scene.Inputs(), output), -2);
  EXPECT_EQ(
      CountLine("Error", "[SubfuncGESEAEX3] output_type_name [node.result_out] not supported\n"),
      1);
  EXPECT_EQ(func.frame_idx, 0);
}

// Picture and output are checked before any state is touched: after both refusals frame_idx and
// origin_width are still 0. The error line tells which of the two is missing.
TEST_F(GeseaEx3Test, FrameWithoutPictureOrOutputIsRefusedBeforeAnyChange) {
  Ex3 func;
  GeseaOutput out(&func);
  Ex3Scene scene;
  scene.DropPicture();
  Ex3Hands(&scene, true);
  EXPECT_EQ(Run(&func, &out, &scene), -2);
  Ex3Scene pictured;
  qvpipe::OperatorDataMap no_output;
  EXPECT_EQ(func.Process(pictured.Inputs(), no_output), -2);
  EXPECT_EQ(CountLine("Error",
                      "[SubfuncGESEAEX3] frame [missing] or medical_teaching_out [ok] missing\n"),
            1);
  EXPECT_EQ(CountLine("Error",
                      "[SubfuncGESEAEX3] frame [ok] or medical_teaching_out [missing] missing\n"),
            1);
  EXPECT_EQ(func.frame_idx, 0);
  EXPECT_EQ(func.origin_width, 0);
}

TEST_F(GeseaEx3Test, InputsWithoutSuffixOrOfOtherStreams) {
  // The whole list of log lines is compared below, so the level is set to keep the Info timing
  // lines out of it.
  SetLevel(ALG_LOG_WARNING);
  Ex3 func;
  GeseaOutput out(&func);
  Ex3Scene scene;
  scene.SetFrameType(QVIVS_VDS_FRAME_TYPE_NORMAL);
  qvpipe::OperatorDataMap input = scene.Inputs();
  input["frame_info"] = input["src.frame"];
  input["x.ot_out"] = input["src.frame"];
  qvpipe::OperatorDataMap output = out.Map();
  output["plain"] = output.begin()->second;
  EXPECT_EQ(func.Process(input, output), 0);
  // The input without a dot in its name causes no warning, the unknown stream is named by the part
  // after the dot, and the output without a dot is skipped with a warning. None of them stops the
  // frame, which is counted as usual.
  const std::vector<LogLine> expected = {
      {"Warning", "[SubfuncGESEAEX3] input_type_name:[ot_out] is unnecessary\n"},
      {"Warning", "[SubfuncGESEAEX3] output_type_name [plain] format wrong.\n"}};
  EXPECT_EQ(Lines(), expected);
  EXPECT_EQ(func.frame_idx, 1);
}

// The second detector's objects are copied behind the three already there, so they start at index
// 3 with their types and attributes. The source record keeps its count of 2.
TEST_F(GeseaEx3Test, SecondDetectorMergesIntoTheMainRecord) {
  Ex3 func;
  GeseaOutput out(&func);
  Ex3Scene scene;
  scene.SetFrameType(QVIVS_VDS_FRAME_TYPE_NORMAL);
  for (int i = 0; i < 3; ++i) scene.Item(Ex3Rect(100 + 100 * i, 100, 150 + 100 * i, 150), 0);
  scene.Second(Ex3Rect(600, 600, 650, 650), 175, 4, {{177, 0xFF0000}, {9, 5}});
  scene.Second(Ex3Rect(700, 600, 750, 650), 183, 2, {{3, 7}});
  ASSERT_EQ(Run(&func, &out, &scene), 0);
  const qvpipe_output_od_t* main = scene.main_record();
  ASSERT_EQ(main->num, 5);
  EXPECT_EQ(scene.second_record()->num, 2);
  const qvpipe_od_object_t& first = main->objects[3];
  EXPECT_TRUE(subfunc_gesea::ex3::SameRect(first.rect, Ex3Rect(600, 600, 650, 650)));
  EXPECT_EQ(first.coarse_type, 175);
  EXPECT_EQ(first.sub_type, 4);
  ASSERT_EQ(first.attr_num, 2);
  EXPECT_EQ(static_cast<qvpipe_attr_sint32_t*>(first.attr_array[0])->label, 177);
  EXPECT_EQ(static_cast<qvpipe_attr_sint32_t*>(first.attr_array[0])->value, 0xFF0000);
  EXPECT_EQ(static_cast<qvpipe_attr_sint32_t*>(first.attr_array[1])->value, 5);
  EXPECT_EQ(main->objects[4].coarse_type, 183);
  EXPECT_EQ(static_cast<qvpipe_attr_sint32_t*>(main->objects[4].attr_array[0])->value, 7);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(GeseaEx3Test, DetectorMergeStopsAtTheRecordsRoom) {
  struct Case {
    bool registered;
    int32_t objects;
    int32_t attributes;
    int32_t merged;
    int32_t first_attr_num;
    const char* warning;
  };
  // Three objects are already in the record. Room for 4 lets one more in with both attributes;
  // room for 10 objects with 1 attribute takes both objects but cuts each to one attribute;
  // without a registered capacity nothing is merged.
  const Case cases[] = {
      {true, 4, 4, 1, 2,
       "[SubfuncGESEAEX3] detector merge stopped at the record's room [4 objects, 4 attributes]\n"},
      {true, 10, 1, 2, 1,
       "[SubfuncGESEAEX3] detector merge stopped at the record's room [10 objects, 1 "
       "attributes]\n"},
      {false, 0, 0, 0, 0,
       "[SubfuncGESEAEX3] detection record of service 52 has no known capacity, 2 objects not "
       "merged\n"},
  };
  SetLevel(ALG_LOG_WARNING);
  for (const Case& c : cases) {
    log_.Clear();
    Ex3 func;
    GeseaOutput out(&func);
    Ex3Scene scene;
    scene.SetCapacity(c.registered, c.objects, c.attributes);
    scene.SetFrameType(QVIVS_VDS_FRAME_TYPE_NORMAL);
    for (int i = 0; i < 3; ++i) scene.Item(Ex3Rect(100 + 100 * i, 100, 150 + 100 * i, 150), 0);
    scene.Second(Ex3Rect(600, 600, 650, 650), 175, 4, {{177, 1}, {9, 5}});
    scene.Second(Ex3Rect(700, 600, 750, 650), 183, 2, {{3, 7}, {4, 8}});
    ASSERT_EQ(Run(&func, &out, &scene), 0);
    EXPECT_EQ(scene.main_record()->num, 3 + c.merged) << c.objects;
    if (c.merged > 0) {
      EXPECT_EQ(scene.main_record()->objects[3].attr_num, c.first_attr_num);
    }
    EXPECT_EQ(CountLine("Warning", c.warning), 1) << c.objects;
    // One line per frame is expected even when the limit is met twice, as in the second row, where
    // both objects lose an attribute.
    EXPECT_EQ(Lines().size(), 1u);
    // The room beyond the merged objects is untouched.
    EXPECT_EQ(scene.main_storage()[3 + c.merged].sub_type, 0);
  }
}

TEST_F(GeseaEx3Test, DetectorMergeSkipsMissingTargetAttributes) {
  Ex3 func;
  GeseaOutput out(&func);
  Ex3Scene scene;
  scene.Item(Ex3Rect(100, 100, 150, 150), 0);
  scene.Second(Ex3Rect(600, 600, 650, 650), 175, 4, {{177, 1}, {9, 5}});
  // Called for its effect on the scene, since the result is dropped; the slot is emptied
  // afterwards and before the frame runs.
  scene.Detections();
  scene.main_storage()[1].attr_array[0] = nullptr;
  ASSERT_EQ(Run(&func, &out, &scene), 0);
  ASSERT_EQ(scene.main_record()->num, 2);
  // An empty slot in the target loses just its own attribute: the object is still merged and the
  // second attribute lands in slot 1.
  EXPECT_EQ(static_cast<qvpipe_attr_sint32_t*>(scene.main_storage()[1].attr_array[1])->value, 5);
}

// With no objects from the main detector there is no merge, so a straight handle and head seen by
// the second detector alone move no hand counter. The frames themselves still count.
TEST_F(GeseaEx3Test, SecondDetectorAloneIsUsedByNoPass) {
  Ex3 func;
  GeseaOutput out(&func);
  for (int frame = 0; frame < 3; ++frame) {
    Ex3Scene scene;
    scene.Second(Ex3Rect(100, 300, 300, 500), 0, Ex3::kStraightHandle);
    scene.Second(Ex3Rect(250, 300, 350, 400), 0, Ex3::kStraightHead);
    ASSERT_EQ(Run(&func, &out, &scene), 0);
    EXPECT_EQ(scene.second_record()->num, 2);
  }
  EXPECT_EQ(func.left_handed_s.count, 0);
  EXPECT_EQ(func.frame_idx, 3);
}

// Fills the state with leftovers of an earlier run to show that a first frame clears them.
// frame_idx ends at 0, whereas a normal frame on a new Ex3 ends at 1. The output is rewritten too,
// with done_num going from 9 to 6.
TEST_F(GeseaEx3Test, FirstFrameResetsAndPublishes) {
  Ex3 func;
  GeseaOutput out(&func);
  func.frame_idx = 40;
  func.completed[1].place_success = 1;
  func.completed[1].grasp = 1;
  func.cell.p[2] = {4, 39, -1};
  func.handed_norm[1] = 1;
  out->done_num = 9;
  Ex3Scene scene;
  scene.SetFrameType(QVIVS_VDS_FRAME_TYPE_FIRST);
  ASSERT_EQ(Run(&func, &out, &scene), 0);
  EXPECT_EQ(func.frame_idx, 0);
  EXPECT_EQ(func.completed[1].place_success, 0);
  EXPECT_EQ(func.cell.p[2].count, 0);
  EXPECT_EQ(func.cell.p[2].last_frame, -1);
  EXPECT_EQ(out->done_num, 6);
  EXPECT_EQ(out->mt_outputs_done[1].opt_state, 0);
  EXPECT_EQ(out->mt_outputs_done[1].opt_result, 0);
  EXPECT_EQ(out->opt_num, 0);
}

TEST_F(GeseaEx3Test, ProcessLogsItsTimingAtInfoLevel) {
  SetLevel(ALG_LOG_INFO);
  Ex3 func;
  GeseaOutput out(&func);
  Ex3Scene scene;
  scene.SetFrameType(QVIVS_VDS_FRAME_TYPE_NORMAL);
  ASSERT_EQ(Run(&func, &out, &scene), 0);
  for (const LogLine& line : Lines()) EXPECT_EQ(line.level, "Info");
  // The size is asserted before the lines are indexed, so a missing line ends the test instead of
  // reading past the list.
  ASSERT_EQ(Lines().size(), 2u);
  EXPECT_EQ(Lines()[0].message.rfind("[SubfuncGESEAEX3] ::Process 111 ", 0), 0u);
  EXPECT_EQ(Lines()[1].message.rfind("[SubfuncGESEAEX3] ::Process  ", 0), 0u);
  EXPECT_NE(Lines()[1].message.find(" ms\n"), std::string::npos);
}

// opt_state follows the furthest step: grasp 1 gives 1, exchange 1 gives 3, place gives 4, and a
// colour with just a result stays at 0. opt_result follows place_success, except that colour 4 has
// a mark and so drops from 1 to 2.
TEST_F(GeseaEx3Test, OutputItemsPerColour) {
  Ex3 func;
  GeseaOutput out(&func);
  func.completed[0].grasp = 1;
  func.completed[1].grasp = 2;
  func.completed[1].exchange = 1;
  func.completed[2].exchange = 2;
  func.completed[2].place = 1;
  func.completed[2].place_success = 1;
  func.completed[3].place_success = 2;
  func.completed[4].place_success = 1;
  func.completed[4].opfcurved_norm = 1;
  ASSERT_EQ(func.WriteTeachingOutput(out.get()), 0);
  ASSERT_EQ(out->done_num, 6);
  const int32_t colors[] = {0x0000FF, 0x00FFFF, 0x00FF00, 0xFF0000, 0, 0xFFFFFF};
  const int32_t states[] = {1, 3, 4, 0, 0, 0};
  const int32_t results[] = {0, 0, 1, 2, 2, 0};
  for (int c = 0; c < 6; ++c) {
    const MedicalTeachingItem& item = out->mt_outputs_done[c];
    EXPECT_EQ(item.obj_type, 183);
    EXPECT_EQ(item.obj_sub_type, 2);
    EXPECT_EQ(item.len, 0);
    EXPECT_EQ(item.times, 1);
    EXPECT_EQ(item.obj_color, colors[c]);
    EXPECT_EQ(item.opt_state, states[c]) << c;
    EXPECT_EQ(item.opt_result, results[c]) << c;
  }
  // The lowered result is stored back in completed, so the write changes state as well as output.
  EXPECT_EQ(func.completed[4].place_success, 2);
  // Colours 0, 1 and 5 have no result yet, so the overall verdict stays 0.
  EXPECT_EQ(out->mt_outputs_done_state, 0);
}

}  // namespace
}  // namespace subfunc_test
