// Colour sorting: the start layout census, the matching of bars to concave
// objects, settling within the 20-frame window, and the reset.
#include "subfunc_gesea/subfunc_gesea_ex2.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gesea_fixture.h"
#include "records/qvvis_pic_v2.h"

namespace subfunc_test {
namespace {

using subfunc_gesea::SubfuncGESEAEX2;

// Drives the colour-sorting sub-function through Process with hand-placed boxes and checks both
// its output record and its counters, which GeseaEx2Probe makes public with using-declarations. A
// ColourBoard holds the scene; Frame adds a picture and frame information and calls Process once,
// and a test reuses one GeseaOutput so that results can be followed from frame to frame. The
// per-colour counters build up inside the probe, so the number and order of Frame calls matter.
// Census tests start from a new probe, while tests of matching and settling set is_empty_ to 1
// first to enter the assessment directly.
class GeseaEx2Probe : public SubfuncGESEAEX2 {
 public:
  using SubfuncGESEAEX2::current_;
  using SubfuncGESEAEX2::error_;
  using SubfuncGESEAEX2::final_;
  using SubfuncGESEAEX2::frame_count_;
  using SubfuncGESEAEX2::is_empty_;
  using SubfuncGESEAEX2::layout_filled_;
  using SubfuncGESEAEX2::miss_;
  using SubfuncGESEAEX2::origin_height_;
  using SubfuncGESEAEX2::right_;
};

// The position in this array is also the slot number on the board and the entry in
// mt_outputs_done: 0 is red, 3 is black, 5 is blue. Tests name slots and entries by number, so
// reordering it breaks their expectations.
const int32_t kEx2Colours[] = {SubfuncGESEAEX2::kRed,   SubfuncGESEAEX2::kYellow,
                               SubfuncGESEAEX2::kWhite, SubfuncGESEAEX2::kBlack,
                               SubfuncGESEAEX2::kGreen, SubfuncGESEAEX2::kBlue};

// Objects with one colour attribute each.
class ColourBoard {
 public:
  // Builds a two-step link: attr_array points at this object's entry in pointers_, which points at
  // its entry in attrs_. The attribute must therefore be stored before its pointer, and the
  // pointer before the object.
  void Add(int32_t label, int32_t colour, qvpipe_rect_s16_t rect, float conf = 0.9f) {
    qvpipe_attr_sint32_t attr{};
    attr.size = 32;
    attr.struct_type = QVPIPE_ATTR_TYPE_SINT32;
    attr.label = label;
    attr.value = colour;
    attrs_.push_back(attr);
    pointers_.push_back(&attrs_.back());
    qvpipe_od_object_t object = qv_test::OdObject(rect, 1, conf);
    object.attr_array = &pointers_.back();
    object.attr_num = 1;
    objects_.push_back(object);
  }
  // Concave object i of the six, 100 x 100, 200 pixels apart.
  static qvpipe_rect_s16_t Slot(int i) { return GeseaRect(50 + 200 * i, 100, 150 + 200 * i, 200); }
  // A bar 10 pixels right of slot i.
  static qvpipe_rect_s16_t BesideSlot(int i) {
    // Slot 0 ends at x = 150, so its bar spans 160 to 180, and slot 1 starts at 250. The bar is 10
    // pixels from its own slot and 70 from the next, which leaves no doubt about the nearest one.
    return GeseaRect(160 + 200 * i, 100, 180 + 200 * i, 200);
  }
  // Adds the concave objects first on an empty board, so object i is slot i; a later test relies
  // on objects()[0] being the red one.
  void AddConcaves() {
    for (int i = 0; i < 6; ++i) Add(SubfuncGESEAEX2::kConcaveLabel, kEx2Colours[i], Slot(i));
  }
  std::vector<qvpipe_od_object_t>& objects() { return objects_; }
  std::shared_ptr<qvpipe_output_od_t> Record() const { return qv_test::OdRecord(objects_); }

 private:
  // Deques keep references to their elements valid across push_back. A vector would move them on
  // growth and leave earlier objects with dangling pointers. A copied board would still point into
  // the original's storage.
  std::deque<qvpipe_attr_sint32_t> attrs_;
  std::deque<void*> pointers_;
  std::vector<qvpipe_od_object_t> objects_;
};

class GeseaEx2Test : public GeseaTest {
 protected:
  // The picture carries only a size, no pixels. With the default height of 1000, a gap of 100
  // pixels is a ratio of 0.1. Here out is a plain pointer, so out->Map() calls GeseaOutput itself,
  // while out-> in the tests reaches the output record.
  int Frame(FuncBase* func, GeseaOutput* out, const ColourBoard& board, int32_t height = 1000) {
    qvpipe::OperatorDataMap input;
    input["det.od_out"] = board.Record();
    auto picture = std::make_shared<qvvis_pic_v2_t>();
    *picture = qvvis_pic_v2_t{};
    picture->width = 1920;
    picture->height = height;
    input["src.frame"] = picture;
    input["src.per_frame_info"] = GeseaFrameInfo(QVIVS_VDS_FRAME_TYPE_NORMAL);
    qvpipe::OperatorDataMap output = out->Map();
    return func->Process(input, output);
  }
};

TEST_F(GeseaEx2Test, EmptyLayoutStartsTheAssessment) {
  GeseaEx2Probe func;
  GeseaOutput out(&func);
  ColourBoard board;
  board.AddConcaves();
  for (int i = 0; i < 6; ++i) {
    board.Add(SubfuncGESEAEX2::kBarLabel, SubfuncGESEAEX2::kEmptyBar, ColourBoard::BesideSlot(i));
  }
  // Five frames of six empty bars change nothing; the sixth sets is_empty_ and moves the state to
  // 3.
  for (int frame = 1; frame <= 6; ++frame) {
    ASSERT_EQ(Frame(&func, &out, board), 0);
    EXPECT_EQ(func.is_empty_, frame == 6 ? 1 : 0) << frame;
    EXPECT_EQ(out->mt_outputs_done_state, frame == 6 ? 3 : 0) << frame;
  }
  EXPECT_EQ(out->done_num, 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(out->mt_outputs_done[i].obj_color, kEx2Colours[i]);
    EXPECT_EQ(out->mt_outputs_done[i].obj_type, 183);
    EXPECT_EQ(out->mt_outputs_done[i].times, 1);
    // An opt_result of 0 means not settled yet; the later tests expect 1 for a right colour and 2
    // for a wrong one.
    EXPECT_EQ(out->mt_outputs_done[i].opt_result, 0);
  }
}

TEST_F(GeseaEx2Test, FilledLayoutIsReportedWhileWaiting) {
  SetLevel(ALG_LOG_DEBUG);
  GeseaEx2Probe func;
  GeseaOutput out(&func);
  ColourBoard board;
  board.AddConcaves();
  // One bar of each kind, so each of the three bar counters must read 1: red counts as done,
  // kNoColour as ppt_bat and kEmptyBar as empty.
  board.Add(SubfuncGESEAEX2::kBarLabel, SubfuncGESEAEX2::kRed, ColourBoard::BesideSlot(0));
  board.Add(SubfuncGESEAEX2::kBarLabel, SubfuncGESEAEX2::kNoColour, ColourBoard::BesideSlot(1));
  board.Add(SubfuncGESEAEX2::kBarLabel, SubfuncGESEAEX2::kEmptyBar, ColourBoard::BesideSlot(2));
  for (int frame = 1; frame <= 6; ++frame) {
    ASSERT_EQ(Frame(&func, &out, board), 0);
    // A layout that is not empty also takes six frames to be reported, but with state 2, and the
    // assessment does not start.
    EXPECT_EQ(out->mt_outputs_done_state, frame == 6 ? 2 : 0) << frame;
  }
  EXPECT_EQ(func.is_empty_, 0);
  EXPECT_EQ(CountMessage("********** empty_bar_num = [1], done_bar_num = [1], ppt_bat_num = [1], "
                         "conv_num = [6]\n"),
            6);
}

TEST_F(GeseaEx2Test, FrameWithoutDetectionsCountsNothing) {
  SetLevel(ALG_LOG_DEBUG);
  GeseaEx2Probe func;
  GeseaOutput out(&func);
  // The input map has no entries at all, so Process must cope with absent detections and absent
  // frame information and still return 0.
  qvpipe::OperatorDataMap input;
  qvpipe::OperatorDataMap output = out.Map();
  ASSERT_EQ(func.Process(input, output), 0);
  EXPECT_EQ(CountMessage("********** empty_bar_num = [0], done_bar_num = [0], ppt_bat_num = [0], "
                         "conv_num = [0]\n"),
            1);
  EXPECT_EQ(CountMessage("[SubfuncGESEA] not frame_type input!\n"), 1);
}

TEST_F(GeseaEx2Test, RightColourSettlesAfterElevenFrames) {
  GeseaEx2Probe func;
  // Skips the six-frame census, so the first Frame call already counts towards a verdict.
  func.is_empty_ = 1;
  GeseaOutput out(&func);
  ColourBoard board;
  board.AddConcaves();
  board.Add(SubfuncGESEAEX2::kBarLabel, SubfuncGESEAEX2::kRed, ColourBoard::BesideSlot(0));
  for (int frame = 1; frame <= 11; ++frame) {
    ASSERT_EQ(Frame(&func, &out, board), 0);
    // Ten right verdicts are not enough; the eleventh settles the colour, being more than half of
    // the 20-frame window.
    EXPECT_EQ(func.final_[SubfuncGESEAEX2::kRed], frame == 11 ? 1 : 0) << frame;
    if (frame < 11) {
      EXPECT_EQ(out->info->stay_state, 1);
      EXPECT_EQ(out->info->cur_item->obj_color, SubfuncGESEAEX2::kRed);
    }
  }
  EXPECT_EQ(out->mt_outputs_done[0].obj_color, SubfuncGESEAEX2::kRed);
  EXPECT_EQ(out->mt_outputs_done[0].opt_result, 1);
  EXPECT_EQ(out->mt_outputs_done_state, 3);
  // Settling takes the verdict over into final_ and clears the running count, so this reads 0 and
  // not 11.
  EXPECT_EQ(func.right_[SubfuncGESEAEX2::kRed], 0);
  EXPECT_EQ(func.current_[SubfuncGESEAEX2::kRed], 0);  // cleared after every output
}

TEST_F(GeseaEx2Test, WrongColourIsShownOnTheConcaveColour) {
  GeseaEx2Probe func;
  func.is_empty_ = 1;
  GeseaOutput out(&func);
  ColourBoard board;
  board.AddConcaves();
  board.Add(SubfuncGESEAEX2::kBarLabel, SubfuncGESEAEX2::kRed, ColourBoard::BesideSlot(5));
  ASSERT_EQ(Frame(&func, &out, board), 0);
  // The error is booked under the colour of the concave object, blue in slot 5, and not under the
  // red of the bar placed there.
  EXPECT_EQ(func.error_[SubfuncGESEAEX2::kBlue], 1);
  EXPECT_EQ(out->info->stay_state, 2);
  EXPECT_EQ(out->info->next_num, 0);
  EXPECT_EQ(out->info->cur_item->obj_color, SubfuncGESEAEX2::kBlue);
  EXPECT_EQ(out->info->cur_item->obj_type, 183);
  EXPECT_EQ(out->info->cur_item->times, 1);
  // Eleven wrong verdicts settle blue as an error.
  for (int frame = 2; frame <= 11; ++frame) ASSERT_EQ(Frame(&func, &out, board), 0);
  EXPECT_EQ(out->mt_outputs_done[5].opt_result, 2);
}

TEST_F(GeseaEx2Test, WindowResetClearsUnsettledCounts) {
  GeseaEx2Probe func;
  func.is_empty_ = 1;
  GeseaOutput out(&func);
  ColourBoard empty_board;
  empty_board.AddConcaves();
  ColourBoard board;
  board.AddConcaves();
  board.Add(SubfuncGESEAEX2::kBarLabel, SubfuncGESEAEX2::kRed, ColourBoard::BesideSlot(0));
  // These ten frames use up half of the window without a right verdict. Frames 11 to 20 then bring
  // only ten, one short of settling, and the window ends. Frame 21 opens the next window, so
  // right_ is 1 although red was seen eleven times.
  for (int frame = 1; frame <= 10; ++frame) ASSERT_EQ(Frame(&func, &out, empty_board), 0);
  for (int frame = 11; frame <= 21; ++frame) ASSERT_EQ(Frame(&func, &out, board), 0);
  EXPECT_EQ(func.final_[SubfuncGESEAEX2::kRed], 0);
  EXPECT_EQ(func.right_[SubfuncGESEAEX2::kRed], 1);
  EXPECT_EQ(out->mt_outputs_done[0].opt_result, 0);
}

TEST_F(GeseaEx2Test, DistanceThresholdFollowsTheConcaveSize) {
  struct Case {
    const char* name;
    qvpipe_rect_s16_t concave;
    qvpipe_rect_s16_t bar;
    int matched;
  };
  // The bars overlap the concave objects vertically, so the horizontal gap decides. Over the
  // height of 1000 the gaps give 0.2, 0.1, 0.2, 0.2 and 0.45. The same 0.2 fails for the 100 x 100
  // object but passes for the two larger ones, and 0.45 is too far even for a large one.
  const Case cases[] = {
      {"small concave, ratio 0.2", GeseaRect(0, 0, 100, 100), GeseaRect(300, 0, 320, 100), 0},
      {"small concave, ratio 0.1", GeseaRect(0, 0, 100, 100), GeseaRect(200, 0, 220, 100), 1},
      {"tall square concave", GeseaRect(0, 0, 400, 400), GeseaRect(600, 0, 620, 100), 1},
      {"large area concave", GeseaRect(0, 0, 600, 450), GeseaRect(800, 0, 820, 100), 1},
      {"beyond the raised threshold", GeseaRect(0, 0, 400, 400), GeseaRect(850, 0, 870, 100), 0},
  };
  // A new probe for each case keeps right_ at 0 or 1; a shared one would carry counts from case to
  // case.
  for (const Case& c : cases) {
    GeseaEx2Probe func;
    func.is_empty_ = 1;
    GeseaOutput out(&func);
    ColourBoard board;
    board.Add(SubfuncGESEAEX2::kConcaveLabel, SubfuncGESEAEX2::kRed, c.concave);
    board.Add(SubfuncGESEAEX2::kBarLabel, SubfuncGESEAEX2::kRed, c.bar);
    ASSERT_EQ(Frame(&func, &out, board), 0);
    EXPECT_EQ(func.right_[SubfuncGESEAEX2::kRed], c.matched) << c.name;
  }
}

TEST_F(GeseaEx2Test, TablesAreLoggedByColourName) {
  GeseaEx2Probe func;
  func.is_empty_ = 1;
  GeseaOutput out(&func);
  ColourBoard board;
  board.AddConcaves();
  board.Add(SubfuncGESEAEX2::kBarLabel, SubfuncGESEAEX2::kEmptyBar, ColourBoard::BesideSlot(3));
  SetLevel(ALG_LOG_DEBUG);
  ASSERT_EQ(Frame(&func, &out, board), 0);
  std::vector<std::string> dump;
  bool in_dump = false;
  for (const LogLine& line : Lines()) {
    // Keeps the lines from the first table heading up to, but not including, the frame count line,
    // so the comparison covers the order of tables and colours as well as the values.
    if (line.message.find("Contents of Current") != std::string::npos) in_dump = true;
    if (line.message.find("frame count") != std::string::npos) in_dump = false;
    if (in_dump) dump.push_back(line.message);
  }
  std::vector<std::string> expected;
  const char* names[] = {"Red", "Yellow", "White", "Black", "Green", "Blue"};
  for (const char* table : {"Current", "Final", "Miss", "Right", "Error"}) {
    expected.push_back(std::string("[SubfuncGESEAEX2] Contents of ") + table + ":\n");
    for (int i = 0; i < 6; ++i) {
      // The empty bar beside slot 3 counts as a miss for black; the other 29 values stay 0.
      const int value = (std::string(table) == "Miss" && i == 3) ? 1 : 0;
      expected.push_back(std::string("[SubfuncGESEAEX2] Key: ") + names[i] +
                         ", Value: " + std::to_string(value) + "\n");
    }
  }
  EXPECT_EQ(dump, expected);
  EXPECT_EQ(CountMessage("[SubfuncGESEAEX2] label:177, value:Black, conf:0.900000\n"), 1);
  EXPECT_EQ(CountMessage("[SubfuncGESEAEX2] matched_color:Black\n"), 1);
}

TEST_F(GeseaEx2Test, FlushResetsAndOtherCommandsAreIgnored) {
  // Each field checked after the flush is given a non-zero value first, so a zero afterwards
  // proves that it was reset.
  GeseaEx2Probe func;
  func.is_empty_ = 1;
  func.layout_filled_ = 1;
  func.final_[SubfuncGESEAEX2::kRed] = 1;
  func.miss_[SubfuncGESEAEX2::kBlue] = 4;
  func.frame_count_ = 7;
  func.origin_height_ = 1000;
  MedicalTeachingParam param = GeseaParam(100, 100, 50, 3, 60, 10);
  EXPECT_EQ(func.Control(QVPIPE_CMD_SET_MEDICAL_TEACHING_INFO, &param), 0);
  EXPECT_EQ(func.is_empty_, 1);
  // Raised from the fixture's error level so that the flush warning is captured.
  SetLevel(ALG_LOG_WARNING);
  EXPECT_EQ(func.Control(4, nullptr), 0);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Warning", "[SubfuncGESEA] QVPIPE_CMD_COMM_FLUSH\n"}}));
  EXPECT_EQ(func.is_empty_, 0);
  EXPECT_EQ(func.layout_filled_, 0);
  EXPECT_EQ(func.final_[SubfuncGESEAEX2::kRed], 0);
  EXPECT_EQ(func.miss_[SubfuncGESEAEX2::kBlue], 0);
  EXPECT_EQ(func.frame_count_, 0);
  EXPECT_EQ(func.origin_height_, 0);
}

TEST_F(GeseaEx2Test, ObjectWithoutAttributeIsSkippedAndWrongOutputRefused) {
  GeseaEx2Probe func;
  func.is_empty_ = 1;
  GeseaOutput out(&func);
  ColourBoard board;
  board.AddConcaves();
  board.Add(SubfuncGESEAEX2::kBarLabel, SubfuncGESEAEX2::kRed, ColourBoard::BesideSlot(0));
  board.objects()[0].attr_num = 0;  // the red concave object loses its attribute
  board.objects()[0].attr_array = nullptr;
  ASSERT_EQ(Frame(&func, &out, board), 0);
  EXPECT_EQ(func.right_[SubfuncGESEAEX2::kRed], 0);
  // Without its attribute the red object drops out of matching. The bar's nearest candidate is
  // then yellow, 70 pixels away and still within reach, so the red bar counts as an error there.
  EXPECT_EQ(func.error_[SubfuncGESEAEX2::kYellow], 1);  // the next concave object is nearest

  qvpipe::OperatorDataMap input;
  qvpipe::OperatorDataMap wrong = out.Map("node.od_out");
  // An unsupported output name gives -2 and an error line, which passes the fixture's default log
  // level.
  EXPECT_EQ(func.Process(input, wrong), -2);
  EXPECT_EQ(Lines().back(),
            (LogLine{"Error", "[SubfuncGESEAEX2] output_type_name [node.od_out] not supported\n"}));
}

}  // namespace
}  // namespace subfunc_test
