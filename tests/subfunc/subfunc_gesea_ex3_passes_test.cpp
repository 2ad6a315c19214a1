// The hand-operation assessment's passes: hands and handedness, handle
// states, cells, per-colour steps and the verdict; seeded scenes under the
// sanitizers.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "gesea_ex3_fixture.h"
#include "subfunc_gesea/subfunc_gesea_ex3.h"

namespace subfunc_test {
namespace {

using subfunc_gesea::StreakCounter;

// Checks the three fields with EXPECT, so a mismatch in one still lets the others report, and
// `what` names the counter in the message. A counter that has not been advanced is expected as (0,
// -1, -1).
void ExpectEx3Counter(const StreakCounter& counter, int32_t count, int32_t last, int32_t aux,
                      const char* what) {
  EXPECT_EQ(counter.count, count) << what;
  EXPECT_EQ(counter.last_frame, last) << what;
  EXPECT_EQ(counter.aux, aux) << what;
}

// One frame of hands: straight on the left and curved on the right, or
// swapped, or no handle at all.
int Ex3HandsFrame(Ex3* func, GeseaOutput* out, int32_t index, bool straight_left, bool handles) {
  // A fresh scene per call means that only func and out carry anything from one frame to the next.
  // With handles false the scene gets its type and index but no hands, which gives the tests a
  // frame where the handles were let go.
  Ex3Scene scene;
  scene.SetFrameType(QVIVS_VDS_FRAME_TYPE_NORMAL);
  scene.SetIndex(index);
  if (handles) Ex3Hands(&scene, straight_left);
  qvpipe::OperatorDataMap output = out->Map();
  return func->Process(scene.Inputs(), output);
}

// Feeds frames 0 to 2 to one Ex3. The sighting counter left_handed_s moves on each frame and ends
// at 3, while the hold counter left_handed stands at 1: a hold starts at the third straight
// sighting in a row. The right side keeps its start values.
TEST_F(GeseaEx3Test, StraightHandleOnTheLeftForThreeFrames) {
  Ex3 func;
  GeseaOutput out(&func);
  for (int frame = 0; frame < 3; ++frame) {
    Ex3Scene scene;
    scene.SetFrameType(QVIVS_VDS_FRAME_TYPE_NORMAL);
    Ex3Hands(&scene, true, true, false);
    ASSERT_EQ(Run(&func, &out, &scene), 0);
  }
  ExpectEx3Counter(func.left_handed_s, 3, 2, 6, "left_handed_s");
  ExpectEx3Counter(func.left_handed, 1, 2, 6, "left_handed");
  ExpectEx3Counter(func.right_handed_s, 0, -1, -1, "right_handed_s");
}

// Runs fixing, release and swap on one Ex3, so each block starts from the counters and flags that
// the block before it left behind; the blocks can't be reordered.
TEST_F(GeseaEx3Test, HandednessFixedThenReleasedThenSwapped) {
  Ex3 func;
  GeseaOutput out(&func);
  for (int frame = 0; frame < 32; ++frame) {
    ASSERT_EQ(Ex3HandsFrame(&func, &out, 100 + frame, true, true), 0);
    // Two frames build up sightings, the hold begins at frame 2 and reaches 30 at frame 31 (31 - 2
    // + 1), which is when handed_norm[0] turns 1.
    EXPECT_EQ(func.handed_norm[0], frame == 31 ? 1 : 0) << frame;
  }
  EXPECT_EQ(func.left_handed.count, 30);
  EXPECT_EQ(func.right_handed.count, 30);
  EXPECT_EQ(func.right_handed.aux, 7);
  EXPECT_EQ(func.handles_released, 0);
  // A single frame without handles sets handles_released, which was still 0 after 32 frames with
  // them.
  ASSERT_EQ(Ex3HandsFrame(&func, &out, 200, true, false), 0);
  EXPECT_EQ(func.handles_released, 1);
  for (int frame = 0; frame < 33; ++frame) {
    ASSERT_EQ(Ex3HandsFrame(&func, &out, 300 + frame, false, true), 0);
    // The straight sightings on the left stay fresh for three more frames,
    // so the curved hold starts at the fourth; thirty holds later it counts.
    EXPECT_EQ(func.handed_norm[1], frame >= 32 ? 1 : 0) << frame;
  }
  EXPECT_EQ(func.handed_norm[0], 1);
  // Picture index at which handed_norm[1] turned 1: loop frame 32 of the swapped run, so 300 + 32.
  // The output entry starts at the same index.
  EXPECT_EQ(func.handed_norm[2], 332);
  ASSERT_EQ(out->opt_num, 1);
  EXPECT_EQ(out->opt_infos[0].opt_state, 0);
  EXPECT_EQ(out->opt_infos[0].opt_process, 9);
  EXPECT_EQ(out->opt_infos[0].opt_start_frame_idx, 332);
  EXPECT_EQ(out->opt_infos[0].opt_process_state, 2);
  // Every later output carries the entry; the hold counts as current for
  // two more frames, whose pictures the entry then names.
  for (int32_t index = 400; index < 404; ++index) {
    ASSERT_EQ(Ex3HandsFrame(&func, &out, index, true, false), 0);
    EXPECT_EQ(out->opt_num, 1);
    EXPECT_EQ(out->opt_infos[0].opt_start_frame_idx, index < 402 ? index : 401);
  }
  EXPECT_EQ(func.handed_norm[0], 1);
}

// Runs the same hands with and without a pair of overlapping heads. Without the pair the straight
// handle on the left is counted; with it the hand counter stays at 0 and handles_released ends at
// 1, although handles are in the scene.
TEST_F(GeseaEx3Test, HeadsTogetherSkipTheHandPass) {
  struct Case {
    bool heads_together;
    int32_t released;
  };
  for (const Case c : {Case{true, 1}, Case{false, 0}}) {
    Ex3 func;
    // The pass is called directly instead of through Process, so the test sets the picture width
    // itself. handed_norm[0] starts at 1, as if the first handedness were already fixed.
    func.origin_width = kEx3Width;
    func.handed_norm[0] = 1;
    Ex3Scene scene;
    Ex3Hands(&scene, true);
    if (c.heads_together) {
      // Two 40 x 40 heads shifted by 5 px share 1400 of 1800 px, a BoxIoU of about 0.78.
      scene.Main(Ex3Rect(500, 100, 540, 140), 0, Ex3::kStraightHead);
      scene.Main(Ex3Rect(505, 100, 545, 140), 0, Ex3::kCurvedHead);
    }
    func.UpdateHandedness(scene.Detections(), scene.Classifications());
    EXPECT_EQ(func.handles_released, c.released) << c.heads_together;
    EXPECT_EQ(func.left_handed_s.count, c.heads_together ? 0 : 1);
  }
}

// The grip is classed as holding a straight handle, but the one head in view is curved, and the
// head decides: mtl and h of curhandle advance for colour 2 (0x00FF00), while strhandle keeps its
// start values.
TEST_F(GeseaEx3Test, StraightGripWithOnlyACurvedHeadMovesTheCurvedHandle) {
  Ex3 func;
  func.origin_width = kEx3Width;
  func.origin_height = kEx3Height;
  Ex3Scene scene;
  const qvpipe_rect_s16_t grip = Ex3Rect(400, 400, 500, 500);
  scene.Main(grip, 0, Ex3::kCurvedHead);
  scene.Item(grip, 0x00FF00);
  scene.Grip(grip, 1, Ex3::kStraightHandle, 0x00FF00);
  func.frame_idx = 4;
  func.UpdateHandleStates(scene.Detections(), scene.Classifications());
  ExpectEx3Counter(func.curhandle.mtl[2], 1, 4, -1, "curved mtl");
  ExpectEx3Counter(func.strhandle.mtl[2], 0, -1, -1, "straight mtl");
  ExpectEx3Counter(func.curhandle.h, 1, 4, -1, "curved h");
  ExpectEx3Counter(func.strhandle.h, 0, -1, -1, "straight h");
}

// The grip is on a curved handle, but neither the grip nor an item under it supplies a colour.
// With the busy colour unknown, none of the six idle counters n of curhandle may advance; without
// the grip all six do.
TEST_F(GeseaEx3Test, CurvedGripWithoutColourBlocksTheIdleCurvedCounters) {
  for (const bool with_grip : {false, true}) {
    Ex3 func;
    func.origin_width = kEx3Width;
    func.origin_height = kEx3Height;
    Ex3Scene scene;
    scene.Main(Ex3Rect(100, 100, 150, 150), 0, Ex3::kCurvedHead);  // free, not at the border
    if (with_grip) {
      scene.Item(Ex3Rect(700, 100, 800, 200), 0x00FF00);  // not under the grip
      scene.Grip(Ex3Rect(400, 400, 500, 500), 1, Ex3::kCurvedHandle);
    }
    func.frame_idx = 2;
    func.UpdateHandleStates(scene.Detections(), scene.Classifications());
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(func.curhandle.n[i].count, with_grip ? 0 : 1) << i << " " << with_grip;
    }
  }
}

// A grip of action 3 occupies both handles: t and h advance on strhandle and curhandle alike, even
// though the handle type passed is -1. The colour 0xFF0000 has index 3.
TEST_F(GeseaEx3Test, ExchangeGripAdvancesBothTurnCounters) {
  Ex3 func;
  func.origin_width = kEx3Width;
  func.origin_height = kEx3Height;
  Ex3Scene scene;
  scene.Grip(Ex3Rect(400, 400, 500, 500), 3, -1, 0xFF0000);
  func.frame_idx = 9;
  func.UpdateHandleStates(scene.Detections(), scene.Classifications());
  ExpectEx3Counter(func.strhandle.t[3], 1, 9, -1, "straight t");
  ExpectEx3Counter(func.curhandle.t[3], 1, 9, -1, "curved t");
  ExpectEx3Counter(func.strhandle.h, 1, 9, -1, "straight h");
  ExpectEx3Counter(func.curhandle.h, 1, 9, -1, "curved h");
  // Both used: the idle counters of the other colours advance.
  ExpectEx3Counter(func.strhandle.n[0], 1, 9, -1, "straight n");
  ExpectEx3Counter(func.strhandle.n[3], 0, -1, -1, "straight n of the turned colour");
}

// The straight handle moves colour 0 while the curved one holds it. The straight move decides the
// cell: serr advances and cerr doesn't, although a curved hold on its own gives cerr in the table
// test below.
TEST_F(GeseaEx3Test, CellInfoWithStraightMoveAndCurvedHold) {
  SetLevel(ALG_LOG_DEBUG);
  Ex3 func;
  func.frame_idx = 20;
  // Six is the lowest count StreakCounter::Recent accepts, and last frames 19 and 18 lie one and
  // two frames before frame 20, within its limit of five.
  func.strhandle.mtl[0] = {6, 19, -1};
  func.curhandle.psc[0] = {6, 18, -1};
  func.UpdateCellInfo();
  ExpectEx3Counter(func.cell.serr[0], 1, 20, -1, "serr");
  EXPECT_EQ(func.cell.cerr[0].count, 0);
  EXPECT_EQ(func.cell.eg[0].count, 0);
  EXPECT_EQ(func.action_state, 1);
  EXPECT_EQ(CountLine("Debug",
                      "0 strhandle_state 2 curhandle_state 1 twohandle_state  0 the_color_cell 4 "
                      "curempty_state 0\n"),
            1);
}

// Each row sets one combination of handle states on colour 1 and names the counter that must
// advance, with the number logged as the_color_cell. Two different rows lead to eg: the turn flag
// alone, and a straight hold together with a curved move.
TEST_F(GeseaEx3Test, CellInfoTable) {
  struct Case {
    int32_t straight;  // 0 none, 1 psc, 2 mtl
    int32_t curved;    // 0 none, 1 psc, 2 mtl
    bool turn;
    const char* counter;
    int32_t cell;
  };
  const Case cases[] = {
      {0, 0, false, "no", 0},   {0, 0, true, "eg", 2},  {0, 2, false, "p", 3},
      {1, 0, false, "g", 1},    {1, 2, false, "eg", 2}, {2, 0, false, "serr", 4},
      {0, 1, false, "cerr", 5},
  };
  for (const Case& c : cases) {
    // Clearing the log for each row keeps a line from an earlier row out of the count of 1
    // expected below.
    log_.Clear();
    SetLevel(ALG_LOG_DEBUG);
    Ex3 func;
    func.frame_idx = 30;
    if (c.straight == 1) func.strhandle.psc[1] = {6, 30, -1};
    if (c.straight == 2) func.strhandle.mtl[1] = {6, 30, -1};
    if (c.curved == 1) func.curhandle.psc[1] = {6, 30, -1};
    if (c.curved == 2) func.curhandle.mtl[1] = {6, 30, -1};
    if (c.turn) func.curhandle.t[1] = {6, 30, -1};
    func.UpdateCellInfo();
    const std::string name = c.counter;
    const Ex3::ColorCellCounters& cc = func.cell;
    // The chain ends in cerr without testing the name, so a row added for another counter needs
    // its own branch here.
    const StreakCounter* counter = name == "no"     ? &cc.no[1]
                                   : name == "eg"   ? &cc.eg[1]
                                   : name == "p"    ? &cc.p[1]
                                   : name == "g"    ? &cc.g[1]
                                   : name == "serr" ? &cc.serr[1]
                                                    : &cc.cerr[1];
    EXPECT_EQ(counter->count, 1) << name;
    char line[160];
    std::snprintf(line, sizeof(line),
                  "1 strhandle_state %d curhandle_state %d twohandle_state  %d the_color_cell %d "
                  "curempty_state 0\n",
                  c.straight == 1 ? 1 : (c.straight == 2 ? 2 : 0), c.curved, c.turn ? 1 : 0,
                  c.cell);
    EXPECT_EQ(CountLine("Debug", line), 1) << line;
  }
}

// ---- cells ----

TEST_F(GeseaEx3Test, CellStatesByClass) {
  // An empty counter name means that none of the counters may advance. Class 1 counts as empty in
  // a square box but not in the 140 x 100 one. Class 3 is correct with one item of the cell's own
  // colour and too with two, while class 2 reaches too with a single item.
  struct Case {
    const char* name;
    int32_t cls;
    std::vector<int32_t> items;  // colour values of free items inside the cell
    bool square;
    const char* counter;
  };
  const Case cases[] = {
      {"empty", 1, {}, true, "empty"},
      {"empty but oblong", 1, {}, false, ""},
      {"own item", 3, {0x00FFFF}, true, "correct"},
      {"two items", 3, {0x00FFFF, 0x00FFFF}, true, "too"},
      {"class 2 with an item", 2, {0xFF0000}, true, "too"},
  };
  for (const Case& c : cases) {
    Ex3 func;
    func.origin_width = kEx3Width;
    func.origin_height = kEx3Height;
    func.frame_idx = 5;
    Ex3Scene scene;
    const int cell =
        scene.Cell(c.square ? Ex3Rect(400, 400, 500, 500) : Ex3Rect(400, 400, 540, 500), 0x00FFFF);
    // Items are 80 x 90 and step 10 px to the right, so the second spans 415 to 495 and still lies
    // inside the cell, which ends at 500.
    int offset = 0;
    for (int32_t colour : c.items) {
      scene.Item(Ex3Rect(405 + offset, 405, 485 + offset, 495), colour);
      offset += 10;
    }
    scene.CellClass(cell, c.cls);
    func.UpdateCellStates(scene.Detections(), scene.Classifications());
    const std::string counter = c.counter;
    EXPECT_EQ(func.aocao.empty[1].count, counter == "empty" ? 1 : 0) << c.name;
    EXPECT_EQ(func.aocao.correct[1].count, counter == "correct" ? 1 : 0) << c.name;
    EXPECT_EQ(func.aocao.too[1].count, counter == "too" ? 1 : 0) << c.name;
    EXPECT_EQ(func.aocao.error[1].count, 0) << c.name;
  }
}

// ---- steps and verdict ----

class GeseaEx3StepsTest : public GeseaEx3Test {
 protected:
  // Runs frames [from, to) of colour 0, advancing `update` each frame.
  void Frames(int32_t from, int32_t to, StreakCounter* update, int32_t gap) {
    // The counter is advanced before UpdateColorSteps, so the steps see the count of the same
    // frame. pic_index runs 1000 ahead of frame_idx, which lets an expected 1005 tell that frame 5
    // wrote it. A null update lets the counters age.
    for (int32_t f = from; f < to; ++f) {
      func_.frame_idx = f;
      func_.pic_index = 1000 + f;
      if (update != nullptr) update->Update(f, gap);
      func_.UpdateColorSteps();
    }
  }
  Ex3 func_;
};

// Follows one attempt from grasp to success. `e` refers to the running attempt in current[0], so
// it shows each change as Frames goes on, while completed[0] holds what has been handed over for
// publishing.
TEST_F(GeseaEx3StepsTest, GraspExchangePlaceComplete) {
  const subfunc_gesea::ColorStepRecord& e = func_.current[0];
  Frames(0, 6, &func_.cell.g[0], 6);
  EXPECT_EQ(e.grasp, 1);
  EXPECT_EQ(e.step_index, 1005);
  Frames(6, 9, &func_.cell.eg[0], 6);
  EXPECT_EQ(e.grasp, 2);
  EXPECT_EQ(e.exchange, 1);
  Frames(9, 12, &func_.cell.p[0], 6);
  // Three frames without any count follow the last p at frame 11. The placement is then in
  // completed[0] as well, but place_success stays 0 until the cell itself is seen correct.
  Frames(12, 15, nullptr, 0);
  EXPECT_EQ(e.exchange, 2);
  EXPECT_EQ(e.place, 1);
  EXPECT_EQ(func_.completed[0].place, 1);
  EXPECT_EQ(func_.completed[0].place_success, 0);
  // Frame 22 is the eighth correct sighting, hence index 1022. Success also puts the running
  // attempt back to its start values, with step_index -1.
  Frames(15, 23, &func_.aocao.correct[0], 6);
  EXPECT_EQ(func_.completed[0].place_success, 1);
  EXPECT_EQ(func_.completed[0].step_index, 1022);
  EXPECT_EQ(e.place, 0);
  EXPECT_EQ(e.step_index, -1);
  GeseaOutput out(&func_);
  func_.WriteTeachingOutput(out.get());
  EXPECT_EQ(out->mt_outputs_done[0].opt_state, 4);
  EXPECT_EQ(out->mt_outputs_done[0].opt_result, 1);
}

// Eleven serr frames restart the attempt: grasp and exchange drop to 0, but the mark with frame 10
// and index 1010 survives the restart. A later success then can't count as a full one.
TEST_F(GeseaEx3StepsTest, StraightMisuseRestartsWithTheMarkAndTaintsTheResult) {
  func_.current[0].grasp = 2;
  func_.current[0].exchange = 1;
  Frames(0, 11, &func_.cell.serr[0], 6);
  const subfunc_gesea::ColorStepRecord& e = func_.current[0];
  EXPECT_EQ(e.opfstraight_norm, 1);
  EXPECT_EQ(e.straight_frame, 10);
  EXPECT_EQ(e.straight_index, 1010);
  EXPECT_EQ(e.grasp, 0);
  EXPECT_EQ(e.exchange, 0);
  EXPECT_EQ(e.step_index, -1);
  // A placed attempt that still carries the mark completes: published as 2.
  func_.current[0].place = 1;
  Frames(20, 28, &func_.aocao.correct[0], 6);
  // Must be read before WriteTeachingOutput, because that call turns the 1 into 2 in completed[0]
  // itself when a mark is set, as the last check shows.
  EXPECT_EQ(func_.completed[0].place_success, 1);
  EXPECT_EQ(func_.completed[0].opfstraight_norm, 1);
  GeseaOutput out(&func_);
  func_.WriteTeachingOutput(out.get());
  EXPECT_EQ(out->mt_outputs_done[0].opt_result, 2);
  EXPECT_EQ(func_.completed[0].place_success, 2);
}

// The aux of an error counter is the colour of the wrong item, here 3 in the cell of colour 1. The
// marks are therefore taken from current[3] and end up in completed[1], and then every running
// attempt is reset, marks included.
TEST_F(GeseaEx3StepsTest, WrongItemCopiesItsColoursMarksAndRestartsEveryAttempt) {
  for (auto& attempt : func_.current) attempt.grasp = 1;
  func_.current[3].opfcurved_norm = 1;
  func_.current[3].curved_frame = 7;
  func_.current[3].curved_index = 1007;
  // Both settings were last seen one frame before the pass runs, so the count alone makes the
  // difference: 14 changes nothing, 15 sets the fault.
  func_.aocao.error[1] = {14, 39, 3};
  Frames(40, 41, nullptr, 0);
  EXPECT_EQ(func_.completed[1].place_success, 0);
  func_.aocao.error[1] = {15, 40, 3};
  Frames(41, 42, nullptr, 0);
  EXPECT_EQ(func_.completed[1].place_success, 2);
  EXPECT_EQ(func_.completed[1].opfcurved_norm, 1);
  EXPECT_EQ(func_.completed[1].curved_index, 1007);
  EXPECT_EQ(func_.completed[1].step_index, 1041);
  for (const auto& attempt : func_.current) {
    EXPECT_EQ(attempt.grasp, 0);
    EXPECT_EQ(attempt.opfcurved_norm, 0);
  }
}

TEST_F(GeseaEx3StepsTest, SurplusItemsFinishTheColourWithAFault) {
  func_.current[2].grasp = 1;
  func_.aocao.too[2] = {10, 50, -1};
  Frames(51, 52, nullptr, 0);
  EXPECT_EQ(func_.completed[2].place_success, 2);
  EXPECT_EQ(func_.current[2].grasp, 0);
}

// A cell seen empty wipes the published colour in a normal frame, with cell_frame going to -1, but
// leaves it alone in the last frame. settled_count reaches 1 in both.
TEST_F(GeseaEx3StepsTest, EmptyCellClearsThePublishedColourInNormalFrames) {
  for (const int32_t type : {QVIVS_VDS_FRAME_TYPE_NORMAL, QVIVS_VDS_FRAME_TYPE_LAST}) {
    Ex3 func;
    func.frame_type = type;
    func.frame_idx = 7;
    func.completed[0].place_success = 1;
    func.completed[0].opfcurved_norm = 1;
    func.aocao.empty[0] = {7, 6, -1};
    func.UpdateCompletion();
    const bool normal = type == QVIVS_VDS_FRAME_TYPE_NORMAL;
    EXPECT_EQ(func.completed[0].place_success, normal ? 0 : 1) << type;
    EXPECT_EQ(func.completed[0].opfcurved_norm, normal ? 0 : 1) << type;
    EXPECT_EQ(func.completed[0].cell_frame, normal ? -1 : 0) << type;
    EXPECT_EQ(func.settled_count, 1) << type;
  }
}

// The two stages depend on each other's order: the first write sees six successes and gives 1,
// then UpdateCompletion with eight fresh correct sightings per colour raises both flags to 2, and
// the next write gives 3.
TEST_F(GeseaEx3StepsTest, VerdictAllDoneThenAllCellsConfirmed) {
  GeseaOutput out(&func_);
  for (auto& done : func_.completed) {
    done.place_success = 1;
    done.place = 1;
  }
  func_.frame_type = QVIVS_VDS_FRAME_TYPE_NORMAL;
  func_.WriteTeachingOutput(out.get());
  EXPECT_EQ(out->mt_outputs_done_state, 1);
  EXPECT_EQ(func_.all_colors_completed, 1);
  func_.frame_idx = 60;
  for (auto& correct : func_.aocao.correct) correct = {8, 60, -1};
  func_.UpdateCompletion();
  EXPECT_EQ(func_.all_aocao_completed, 2);
  EXPECT_EQ(func_.all_colors_completed, 2);
  func_.WriteTeachingOutput(out.get());
  EXPECT_EQ(out->mt_outputs_done_state, 3);
  // The passes stop: a grip frame changes no counter, the frame still counts.
  Ex3Scene scene;
  scene.SetFrameType(QVIVS_VDS_FRAME_TYPE_NORMAL);
  scene.Grip(Ex3Rect(400, 400, 500, 500), 3, -1, 0xFF0000);
  ASSERT_EQ(Run(&func_, &out, &scene), 0);
  EXPECT_EQ(func_.strhandle.t[3].count, 0);
  EXPECT_EQ(func_.frame_idx, 61);
  EXPECT_EQ(out->mt_outputs_done_state, 3);
}

TEST_F(GeseaEx3StepsTest, VerdictOfOtherFrames) {
  struct Case {
    int32_t frame_type;
    int32_t aocao;
    bool all_done;
    int32_t state;
  };
  // In a last frame, aocao 2 gives 3 with all colours done and 0 without, while -1 gives 2 even
  // with none done. Frame types FIRST and 5 give 0. A normal frame gives 2 here because aocao is
  // already 1.
  const Case cases[] = {
      {QVIVS_VDS_FRAME_TYPE_LAST, 1, true, 2},   {QVIVS_VDS_FRAME_TYPE_LAST, 2, true, 3},
      {QVIVS_VDS_FRAME_TYPE_LAST, 2, false, 0},  {QVIVS_VDS_FRAME_TYPE_LAST, -1, false, 2},
      {QVIVS_VDS_FRAME_TYPE_FIRST, 1, true, 0},  {5, 1, true, 0},
      {QVIVS_VDS_FRAME_TYPE_NORMAL, 1, true, 2},
  };
  for (const Case& c : cases) {
    Ex3 func;
    GeseaOutput out(&func);
    func.frame_type = c.frame_type;
    func.all_aocao_completed = c.aocao;
    for (auto& done : func.completed) done.place_success = c.all_done ? 1 : 0;
    func.WriteTeachingOutput(out.get());
    EXPECT_EQ(out->mt_outputs_done_state, c.state) << c.frame_type << " " << c.aocao;
  }
}

// The loss of one colour after all were done is reported once. The write that gives 2 also puts
// all_colors_completed back to 0, so the next write has no earlier completion to fall from and
// gives 0.
TEST_F(GeseaEx3StepsTest, DoneSeenThenLostGivesTwoOnce) {
  GeseaOutput out(&func_);
  func_.frame_type = QVIVS_VDS_FRAME_TYPE_NORMAL;
  for (auto& done : func_.completed) done.place_success = 1;
  func_.WriteTeachingOutput(out.get());
  EXPECT_EQ(out->mt_outputs_done_state, 1);
  func_.completed[4].place_success = 0;
  func_.WriteTeachingOutput(out.get());
  EXPECT_EQ(out->mt_outputs_done_state, 2);
  EXPECT_EQ(func_.all_colors_completed, 0);
  func_.WriteTeachingOutput(out.get());
  EXPECT_EQ(out->mt_outputs_done_state, 0);
}

// ---- robustness ----

TEST_F(GeseaEx3Test, SeededScenesRunCleanly) {
  // A fixed seed repeats the same scenes in each run of a build, and the messages print seed and
  // frame so that a failure can be found again.
  const uint32_t seed = 192u;
  std::mt19937 random(seed);
  const int32_t colours[] = {0x0000FF, 0x00FFFF, 0x00FF00, 0xFF0000, 0, 0xFFFFFF, 0x123456};
  Ex3 func;
  GeseaOutput out(&func);
  for (int frame = 0; frame < 120; ++frame) {
    Ex3Scene scene;
    scene.SetFrameType(static_cast<int32_t>(random() % 10 == 0 ? random() % 4 : 0));
    scene.SetIndex(frame);
    const auto rect = [&]() {
      // Left runs from -20 to 979 and top from -20 to 759, with sides of 1 to 200, so boxes may
      // start outside the picture but are not empty.
      const int l = static_cast<int>(random() % 1000) - 20;
      const int t = static_cast<int>(random() % 780) - 20;
      return Ex3Rect(l, t, l + 1 + static_cast<int>(random() % 200),
                     t + 1 + static_cast<int>(random() % 200));
    };
    const auto colour = [&]() { return colours[random() % 7]; };
    const int main_count = static_cast<int>(random() % 61);
    for (int i = 0; i < main_count; ++i) {
      switch (random() % 6) {
        case 0: {
          const int cell = scene.Cell(rect(), colour());
          // A third of the cells stay without a class, so the passes also meet cells that have no
          // classification.
          if (random() % 3 != 0) scene.CellClass(cell, static_cast<int32_t>(random() % 4));
          break;
        }
        case 1:
          scene.Item(rect(), random() % 4 == 0 ? kEx3NoColor : colour());
          break;
        case 2:
          scene.Main(rect(), 0, static_cast<int32_t>(4 + random() % 4));
          break;
        case 3:
          scene.Marked(rect(), colour());
          break;
        default:
          scene.Main(rect(), static_cast<int32_t>(random() % 200), 0);
          break;
      }
    }
    const int grips = static_cast<int>(random() % 11);
    for (int i = 0; i < grips; ++i) {
      scene.Grip(rect(), static_cast<int32_t>(1 + random() % 3),
                 random() % 3 == 0 ? -1 : static_cast<int32_t>(6 + random() % 2),
                 random() % 3 == 0 ? kEx3NoColor : colour());
    }
    const int second = static_cast<int>(random() % 5);
    for (int i = 0; i < second; ++i) scene.Second(rect(), 183, 2, {{3, colour()}});
    ASSERT_EQ(Run(&func, &out, &scene), 0) << "seed " << seed << " frame " << frame;
    // The detector merge may append the second detector's objects, up to four here, so the record
    // can grow past main_count but not by more than the padding.
    ASSERT_LE(scene.main_record()->num, main_count + kEx3PadObjects) << "seed " << seed;
    for (int c = 0; c < 6; ++c) {
      ASSERT_GE(out->mt_outputs_done[c].opt_result, 0) << "seed " << seed;
      ASSERT_LE(out->mt_outputs_done[c].opt_result, 2) << "seed " << seed;
    }
    ASSERT_GE(out->mt_outputs_done_state, 0);
    ASSERT_LE(out->mt_outputs_done_state, 3);
  }
}

}  // namespace
}  // namespace subfunc_test
