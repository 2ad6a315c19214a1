// The park-fusion sub-function: creation, commands, the frame loop and the
// result records, driven with scripted frames.
#include <gtest/gtest.h>

#include <random>

#include "logistic_park_fuse_fixture.h"
#include "subfunc_registry.h"

namespace park_fuse_test {
namespace {

// Runs whole frames through the sub-function and checks the result record, the log and the bay
// state. SetUp leaves the video rate unset, so a test that depends on frame counts sends it with
// SetRate; otherwise the first frame falls back to 8.
class ParkSubfuncTest : public ParkFuseTest {
 protected:
  void SetUp() override {
    ParkFuseTest::SetUp();
    ASSERT_EQ(SetRule(rule_), 0);
  }
  // `count` frames of a vehicle at `box` (none: empty frames).
  void Frames(int count, const ParkBox* box) {
    // A failed assertion here ends only this helper; the calling test goes on.
    for (int i = 0; i < count; ++i) {
      ParkFrameBuilder frame;
      if (box != nullptr) frame.AddVehicle(*box);
      ASSERT_EQ(Frame(frame), 0);
    }
  }
  // Frames until the drive-in frame (at most 200); false when none came.
  bool DriveIn(ParkFrameBuilder* last) {
    // At rate 8 the empty frames carry the run past the first second, in which no alarm is
    // reported. Of the 12 middle frames five go to the site change, and the seven left are more
    // than the five counted frames that release drive events.
    Frames(20, nullptr);
    Frames(12, &kParkBoxMiddle);
    for (int i = 0; i < 200; ++i) {
      *last = ParkFrameBuilder();
      // Each back frame carries the plate, so whichever one brings the drive-in has it. The
      // caller's builder is rebuilt on every pass and is left holding that frame.
      const int32_t car = last->AddVehicle(kParkBoxBack);
      last->AddPlate(car, {450, 850, 550, 890}, "AB123", 1, 3);
      if (Frame(*last) != 0) return false;
      if (fuse_->alarm(0)[logistic_park_fuse::kAlarmDrive] == 1) return true;
    }
    return false;
  }

  CarportRuleBuilder rule_;
};

TEST_F(ParkSubfuncTest, ConstructionAndRegistration) {
  EXPECT_NE(construct_out_.find("SubfuncLogisticParkFuse : V0.2.1\n"), std::string::npos);
  EXPECT_EQ(fuse_->log_level(), 6);
  EXPECT_EQ(fuse_->country_code(), 1);
  SubfuncFactory factory = FindSubfuncFactory("SUBFUNC_LOGISTIC_PARK_FUSE");
  ASSERT_NE(factory, nullptr);
  // The constructor prints its version line; capturing keeps the one from this second object out
  // of the test output.
  testing::internal::CaptureStdout();
  std::unique_ptr<FuncBase> made(factory());
  testing::internal::GetCapturedStdout();
  EXPECT_NE(dynamic_cast<SubfuncLogisticParkFuse*>(made.get()), nullptr);
}

TEST_F(ParkSubfuncTest, CreationMakesItsHandles) {
  EXPECT_NE(fuse_->alg_handle(), nullptr);
  ASSERT_NE(fuse_->perspective(0), nullptr);
  EXPECT_EQ(QVOP_Matrix_Rows(fuse_->perspective(0)), 3);
  EXPECT_EQ(QVOP_Matrix_Cols(fuse_->perspective(0)), 3);
  EXPECT_EQ(QVOP_Matrix_Type(fuse_->perspective(0)), QVOP_MATRIX_32FC1);
  int count = 0;
  // The first call has no buffer and only fetches the row count, which then sizes the buffer for
  // the second call.
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count), 0);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count), 0);
  bool found = false;
  for (int i = 0; i < count; ++i)
    if (std::string(rows[static_cast<size_t>(i)].name) == "park_fuse_alg_mem") found = true;
  EXPECT_TRUE(found);
}

// The parameters are nested and checked from the outside in. Each call supplies one level more
// than the one before, so it passes the earlier check and stops at the next.
TEST_F(ParkSubfuncTest, CreationChecks) {
  EXPECT_EQ(fuse_->SetCreateParams(nullptr), -15);
  EXPECT_TRUE(HasCheck("NULL != prm"));
  qvpipe_create_func_ocr_tag no_base{};
  EXPECT_EQ(fuse_->SetCreateParams(&no_base), -15);
  EXPECT_TRUE(HasCheck("NULL != prm->base"));
  qvpipe_create_base_tag base{};
  qvpipe_create_func_ocr_tag no_platform{};
  no_platform.base = &base;
  EXPECT_EQ(fuse_->SetCreateParams(&no_platform), -15);
  EXPECT_TRUE(HasCheck("NULL != prm->base->platform_config_ptr"));
  // A second creation replaces the handles without leaking.
  EXPECT_EQ(fuse_->SetCreateParams(&create_), 0);
  EXPECT_NE(fuse_->perspective(0), nullptr);
}

TEST_F(ParkSubfuncTest, ConfigurationText) {
  EXPECT_EQ(fuse_->ReadConfig("{\"alg_params\": {}}"), 0);
  EXPECT_EQ(fuse_->ReadConfig("{oops"), -12003);
  EXPECT_TRUE(HasLine("Error", " parse json {oops error\n"));
}

// Values from 100 up are taken as hundredths: 2500 becomes 25 and 100 becomes 1, while 99 is kept
// as it is. A command that is not handled, such as 77, returns 0 even without a parameter.
TEST_F(ParkSubfuncTest, VideoRate) {
  EXPECT_EQ(SetRate(2500), 0);
  EXPECT_EQ(fuse_->video_rate(), 25);
  EXPECT_TRUE(HasLine("Debug", Prefixed("Control", "transfer video rate 25\n")));
  EXPECT_EQ(SetRate(12), 0);
  EXPECT_EQ(fuse_->video_rate(), 12);
  EXPECT_EQ(SetRate(99), 0);
  EXPECT_EQ(fuse_->video_rate(), 99);
  EXPECT_EQ(SetRate(100), 0);
  EXPECT_EQ(fuse_->video_rate(), 1);
  EXPECT_EQ(fuse_->Control(15, nullptr), -15);
  EXPECT_TRUE(HasCheck("NULL != prm"));
  EXPECT_EQ(fuse_->Control(77, nullptr), 0);
}

// The first frame stores the fallback rate, so the two after it find one set and the warning stays
// single.
TEST_F(ParkSubfuncTest, MissingRateBecomesEightWithOneWarning) {
  Frames(3, nullptr);
  EXPECT_EQ(fuse_->video_rate(), 8);
  EXPECT_EQ(CountLines("Warning", Prefixed("Process", "not set video rate,be set 8\n")), 1);
}

// The flag is up for one frame in every repeat_second * rate = 2 * 25 = 50 frames. Frame 0 is a
// multiple of 50 too but does not get it, so the first entry is 50.
TEST_F(ParkSubfuncTest, CycleFlag) {
  rule_.func().repeat_second = 2;
  ASSERT_EQ(SetRule(rule_), 0);
  ASSERT_EQ(SetRate(25), 0);
  std::vector<int32_t> cycles;
  for (int32_t nr = 0; nr <= 150; ++nr) {
    ParkFrameBuilder frame;
    ASSERT_EQ(Frame(frame), 0);
    if (fuse_->rule(0).cycle_time == 1) cycles.push_back(nr);
  }
  EXPECT_EQ(cycles, (std::vector<int32_t>{50, 100, 150}));
}

// Frames 0 to 8 are covered, the last one being the frame whose number equals the rate. Each of
// them still yields a result record with its type and rule id; only the alarm words are held at 0.
TEST_F(ParkSubfuncTest, FirstSecondGivesNoAlarms) {
  ASSERT_EQ(SetRate(8), 0);
  for (int nr = 0; nr <= 8; ++nr) {
    ParkFrameBuilder frame;
    frame.AddVehicle(kParkBoxBack);
    frame.AddPerson(kParkBoxMiddle);
    ASSERT_EQ(Frame(frame), 0);
    ASSERT_EQ(record_->obj_num, 1);
    const ParkFuseResult& r = Result();
    EXPECT_EQ(r.type, 45);
    EXPECT_EQ(r.rule_id, 41);
    const int32_t alarms[] = {
        r.stall_alarm_status,        r.car_door_alarm_status, r.worker_alarm_status,
        r.loading_rate_alarm_status, r.drive_alarm_status,    r.no_entry_alarm_status,
        r.plate_alarm_status,        r.update_cache_status,   r.space_length_alarm_status};
    for (int32_t a : alarms) ASSERT_EQ(a, 0) << nr;
  }
  EXPECT_EQ(fuse_->state(0).cur_site, 5);  // the site is tracked from the first frame
}

TEST_F(ParkSubfuncTest, DriveInResult) {
  ASSERT_EQ(SetRate(8), 0);
  ParkFrameBuilder last;
  ASSERT_TRUE(DriveIn(&last));
  const ParkFuseResult& r = Result();
  EXPECT_EQ(r.drive_alarm_status, 1);
  EXPECT_EQ(r.drive_state, 1);
  EXPECT_EQ(r.plate_alarm_status, 1);
  ASSERT_EQ(r.plate_num, 1);
  ASSERT_NE(r.plates, nullptr);
  // The plate reaches the record twice, as an entry of the plates list and as plate_text. The list
  // text is read up to its terminator, plate_text by an explicit length of 5.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.plates[0].text)), "AB123");
  EXPECT_EQ(r.plates[0].plate_color, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.plate_text), 5), "AB123");
  EXPECT_EQ(r.plate_color, 3);
  EXPECT_EQ(r.space_length_alarm_status, 0);
  EXPECT_EQ(r.space_length, 0);
  EXPECT_EQ(r.reserved0, 0);
  EXPECT_EQ(r.reserved1[0], 0);
}

// Downstream holds records for several frames: the plate list of the
// drive-in record and the worker list of a later one stay as written while
// further frames go into other records.
TEST_F(ParkSubfuncTest, HeldRecordsKeepTheirOwnLists) {
  ASSERT_EQ(SetRate(8), 0);
  ParkFrameBuilder last;
  ASSERT_TRUE(DriveIn(&last));
  // This refers into record_, not to a copy. The later frames are written to the two records
  // allocated below, so a list shared between records would show up as a changed plate here.
  const ParkFuseResult& drive_in = Result();
  ASSERT_EQ(drive_in.plate_num, 1);
  auto* workers_record = static_cast<qvpipe_output_func_ocr_t*>(fuse_->AllocOutputMem());
  auto* later_record = static_cast<qvpipe_output_func_ocr_t*>(fuse_->AllocOutputMem());
  ASSERT_NE(workers_record, nullptr);
  ASSERT_NE(later_record, nullptr);
  const int32_t person = WorkerFrames(workers_record);
  const ParkFuseResult& workers = ResultOf(workers_record);
  ASSERT_EQ(workers.worker_alarm_status, 1);
  ASSERT_EQ(workers.worker_number, 1);
  ParkFrameBuilder empty;
  ASSERT_EQ(FrameInto(empty, later_record), 0);

  ASSERT_NE(drive_in.plates, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(drive_in.plates[0].text)), "AB123");
  EXPECT_EQ(drive_in.plates[0].plate_color, 3);
  ASSERT_NE(workers.workers, nullptr);
  EXPECT_EQ(workers.workers[0].valid, 1);
  EXPECT_EQ(workers.workers[0].detect_id, person);
  EXPECT_EQ(workers.workers[0].rect.lr.y, kParkBoxMiddle.bottom);
  // Released only after the last check, because the workers reference points into this record.
  fuse_->ReleaseOutputMem(workers_record);
  fuse_->ReleaseOutputMem(later_record);
}

// With loading not watched, a vehicle that drove in and vanished frees
// the bay after the minute of absence, as it does with loading watched.
TEST_F(ParkSubfuncTest, BayFreesAfterTheVehicleLeftWhateverTheLoadingSwitch) {
  for (int32_t loading : {0, 1}) {
    SCOPED_TRACE(loading);
    rule_.func().enable_loading_rate = loading;
    ASSERT_EQ(SetRule(rule_), 0);
    ASSERT_EQ(SetRate(8), 0);
    ParkFrameBuilder last;
    ASSERT_TRUE(DriveIn(&last));
    ASSERT_EQ(fuse_->state(0).tail_flag, 1);
    // The bay is freed by 60 frames of absence, so 120 leave a margin. The second pass depends on
    // this too: its drive-in has to start from a free bay.
    Frames(120, nullptr);
    EXPECT_EQ(fuse_->state(0).cur_site, 0);
    EXPECT_EQ(fuse_->result(0).stall_state, 1);
  }
}

// The switch acts when the record is written, not on the state machine. DriveIn watches the
// internal alarm and therefore still succeeds, and result(0) keeps drive_state 1, while the record
// shows 0 for both drive fields. The plate alarm is not tied to this switch.
TEST_F(ParkSubfuncTest, DriveSwitchOffSilencesTheAlarmOnly) {
  rule_.func().enable_drive_state = 0;
  ASSERT_EQ(SetRule(rule_), 0);
  ASSERT_EQ(SetRate(8), 0);
  ParkFrameBuilder last;
  ASSERT_TRUE(DriveIn(&last));
  EXPECT_EQ(fuse_->result(0).drive_state, 1);
  EXPECT_EQ(Result().drive_alarm_status, 0);
  EXPECT_EQ(Result().drive_state, 0);
  EXPECT_EQ(Result().plate_alarm_status, 1);
}

TEST_F(ParkSubfuncTest, SpaceLengthStaysZero) {
  rule_.func().enable_space_length = 1;
  ASSERT_EQ(SetRule(rule_), 0);
  ASSERT_EQ(SetRate(8), 0);
  // Thirty frames go well past the first second, so the zeros do not come from the alarms being
  // held back at the start.
  for (int i = 0; i < 30; ++i) {
    ParkFrameBuilder frame;
    frame.AddVehicle(kParkBoxBack);
    ASSERT_EQ(Frame(frame), 0);
    ASSERT_EQ(Result().space_length_alarm_status, 0);
    ASSERT_EQ(Result().space_length, 0);
  }
}

TEST_F(ParkSubfuncTest, CountryCodeCommand) {
  qvpipe_scene_block_t scene{};
  scene.country_code = 13;
  qvpipe_create_base_tag base{};
  base.scene = &scene;
  qvpipe_cmd_country_code_t command{};
  command.base = &base;
  EXPECT_EQ(fuse_->Control(2008, &command), 0);
  EXPECT_EQ(fuse_->country_code(), 13);
  EXPECT_EQ(fuse_->Control(2008, nullptr), -15);
  EXPECT_TRUE(HasCheck("NULL != prm"));
  // The pointers are taken away from the inside out, scene first and then base, so that each call
  // meets its own check. None of the refused commands touches the stored code 13.
  base.scene = nullptr;
  EXPECT_EQ(fuse_->Control(2008, &command), -15);
  EXPECT_TRUE(HasCheck("NULL != pod_param->base->scene"));
  command.base = nullptr;
  EXPECT_EQ(fuse_->Control(2008, &command), -15);
  EXPECT_TRUE(HasCheck("NULL != pod_param->base"));
  EXPECT_EQ(fuse_->country_code(), 13);
}

// size serves as a running number of the records: the fixture's own record_ was allocated first
// and has 0, the next two have 1 and 2.
TEST_F(ParkSubfuncTest, OutputRecords) {
  auto* second = static_cast<qvpipe_output_func_ocr_t*>(fuse_->AllocOutputMem());
  auto* third = static_cast<qvpipe_output_func_ocr_t*>(fuse_->AllocOutputMem());
  EXPECT_EQ(record_->size, 0u);
  EXPECT_EQ(second->size, 1u);
  EXPECT_EQ(third->size, 2u);
  EXPECT_EQ(third->service_type, 21);
  // All 100 objects of a record come with their attribute and payload already attached, so a frame
  // has only to fill them in.
  for (int i = 0; i < 100; ++i) {
    const qvpipe_func_ocr_object_t& obj = third->objects[i];
    ASSERT_EQ(obj.coarse_type, 29);
    ASSERT_EQ(obj.attr_num, 1);
    const auto* attr = static_cast<const qvpipe_attr_custom_t*>(obj.attr_array[0]);
    ASSERT_EQ(attr->struct_type, 6u);
    ASSERT_EQ(attr->label, 128);
    ASSERT_NE(attr->payload, nullptr);
  }
  EXPECT_EQ(fuse_->ReleaseOutputMem(second), 0);
  EXPECT_EQ(fuse_->ReleaseOutputMem(third), 0);
  EXPECT_TRUE(HasLine("Debug", Prefixed("ReleaseOutputMem", "------END------\n\n")));
}

// A frame refused for want of an output is not counted: after three good frames the number is
// still 3.
TEST_F(ParkSubfuncTest, MissingOutputKeepsTheFrameNumber) {
  Frames(3, nullptr);
  ParkFrameBuilder frame;
  EXPECT_EQ(Frame(frame, false), -15);
  EXPECT_TRUE(HasCheck("NULL != ptr_ocrfunc_output"));
  EXPECT_EQ(fuse_->frame_nr(), 3);
}

TEST_F(ParkSubfuncTest, UnknownInputIsRefused) {
  ParkFrameBuilder frame;
  qvpipe::OperatorDataMap input = frame.Inputs();
  int other = 0;
  // The part of the key after the dot is the input type, which is why the error names ot_out. The
  // deleters do nothing because other lives on the stack and record_ belongs to the fixture.
  input["x.ot_out"] = std::shared_ptr<void>(&other, [](void*) {});
  qvpipe::OperatorDataMap output;
  output["park.func_out"] = std::shared_ptr<void>(record_, [](void*) {});
  EXPECT_EQ(fuse_->Process(input, output), -2);
  EXPECT_TRUE(HasLine("Error", "input_type_name: ot_out not supported\n"));
  EXPECT_EQ(fuse_->frame_nr(), 0);
}

// A number above 2000000000 restarts the count at 0 and resets the bay, and the frame then moves
// it to 1. Without the reset cur_count would go on from the ten middle frames instead of reading
// 1.
TEST_F(ParkSubfuncTest, FrameNumberWraps) {
  ASSERT_EQ(SetRate(8), 0);
  Frames(10, &kParkBoxMiddle);
  fuse_->set_frame_nr(2000000001);
  ParkFrameBuilder frame;
  ASSERT_EQ(Frame(frame), 0);
  EXPECT_EQ(fuse_->frame_nr(), 1);
  EXPECT_EQ(fuse_->state(0).static_pre_alarm_flag, 1);  // the state was reset
  EXPECT_EQ(fuse_->state(0).cur_count, 1);
  // Exactly 2000000000 is still within the limit, so the number simply goes on to 2000000001.
  fuse_->set_frame_nr(2000000000);
  ASSERT_EQ(Frame(frame), 0);
  EXPECT_EQ(fuse_->frame_nr(), 2000000001);
}

// The log line still shows sub type 0, while the member reads 1 once the frame is done. A frame
// without this input gets a warning and is processed all the same.
TEST_F(ParkSubfuncTest, SceneOfTheFrameInformation) {
  ParkFrameBuilder frame;
  ASSERT_EQ(Frame(frame), 0);
  EXPECT_TRUE(
      HasLine("Debug", Prefixed("Process", "pre_frame_info scene 11 scene_sub_type_ : 0 \n")));
  EXPECT_EQ(fuse_->scene_sub_type(), 1);
  frame.drop("per_frame_info");
  ASSERT_EQ(Frame(frame), 0);
  EXPECT_TRUE(HasLine("Warning", Prefixed("Process", "pre_frame_info not set \n")));
}

TEST_F(ParkSubfuncTest, LoadingNeedsThisFramesLabelMap) {
  ASSERT_EQ(SetRate(8), 0);
  Frames(10, &kParkBoxBack);
  // Ten frames with good label maps came before. Clearing the log makes sure that the failed check
  // belongs to the frame without a map, and so that no earlier map is used in its place.
  log_.Clear();
  ParkFrameBuilder frame;
  frame.AddVehicle(kParkBoxBack);
  frame.drop("os_out");
  ASSERT_EQ(Frame(frame), 0);
  EXPECT_TRUE(HasCheck("NULL != label"));
  log_.Clear();
  ParkFrameBuilder small;
  small.AddVehicle(kParkBoxBack);
  small.Inputs();
  // A map of another width is treated like a missing one: the loading step reports the same check,
  // and the frame still returns 0.
  small.seg().width = 256;
  ASSERT_EQ(Frame(small), 0);
  EXPECT_TRUE(HasCheck("NULL != label"));
}

// An empty rule list is accepted. The frame then runs through with 0 and a record without objects,
// even though a vehicle is in view.
TEST_F(ParkSubfuncTest, NoRuleNoResult) {
  CarportRuleBuilder none;
  none.list()->rule_num = 0;
  ASSERT_EQ(SetRule(none), 0);
  ParkFrameBuilder frame;
  frame.AddVehicle(kParkBoxMiddle);
  ASSERT_EQ(Frame(frame), 0);
  EXPECT_EQ(record_->obj_num, 0);
}

// Seeded random rules, detections, plates and label maps through the frame
// loop: every frame ends with 0 and one bay result.
TEST_F(ParkSubfuncTest, SeededRandomFrames) {
  // Printed with each failure so that a run can be repeated. The numbers drawn from it depend on
  // the standard library, which is free in how it implements the distribution.
  const unsigned seed = 196u;
  // One generator feeds all the draws, so adding or removing a draw changes everything that comes
  // after it.
  std::mt19937 rng(seed);
  auto coord = [&](int lo, int hi) {
    return static_cast<int16_t>(std::uniform_int_distribution<int>(lo, hi)(rng));
  };
  ASSERT_EQ(SetRate(8), 0);
  for (int round = 0; round < 4; ++round) {
    CarportRuleBuilder rule({{coord(-50, 500), coord(-50, 500)},
                             {coord(500, 1100), coord(-50, 500)},
                             {coord(500, 1100), coord(500, 1100)},
                             {coord(-50, 500), coord(500, 1100)}});
    // These two corners are drawn independently, so the back door may be inverted or lie partly
    // outside the bay.
    rule.func().back_door_rect = {{coord(-200, 1200), coord(-200, 1200)},
                                  {coord(-200, 1200), coord(-200, 1200)}};
    rule.func().door_state_sensity = coord(0, 100);
    rule.func().loading_rate_levels = coord(-5, 200);
    rule.func().repeat_second = coord(0, 3);
    SetRule(rule);  // a crossed quadrilateral may be refused
    fuse_->set_country_code(round % 2 == 0 ? 1 : 13);
    for (int f = 0; f < 60; ++f) {
      ParkFrameBuilder frame;
      const int objects = coord(0, 30);
      for (int k = 0; k < objects; ++k) {
        const int16_t x = coord(-100, 1100);
        const int16_t y = coord(-100, 1100);
        // The size is drawn from -20 to 400, which also gives boxes whose right or bottom edge
        // lies before the left or top one.
        const int32_t id = frame.AddDetection({x, y, static_cast<int16_t>(x + coord(-20, 400)),
                                               static_cast<int16_t>(y + coord(-20, 400))},
                                              coord(0, 14), coord(0, 1) == 0 ? 0 : 0x1000);
        if (coord(0, 2) == 0) {
          std::string text(static_cast<size_t>(coord(0, 140)), 'A');
          for (char& ch : text) ch = static_cast<char>(coord(0x20, 0xFF));
          frame.AddPlate(id, {x, y, static_cast<int16_t>(x + 60), static_cast<int16_t>(y + 20)},
                         text, coord(0, 5));
        }
        if (coord(0, 3) == 0)
          frame.AddCodePlate(
              id, {x, y, static_cast<int16_t>(x + 60), static_cast<int16_t>(y + 20)},
              std::vector<int32_t>(static_cast<size_t>(coord(0, 40)), coord(-5, 0x11FFFF)),
              coord(0, 5));
        if (coord(0, 3) == 0) frame.AddDoorState(id, 2, coord(0, 3));
      }
      std::vector<uint8_t>& labels = frame.labels();
      // Fills runs of 64 labels with one value from 0 to 3. This needs a map size that is a
      // multiple of 64, or the last run would write past the end.
      for (size_t at = 0; at < labels.size(); at += 64)
        std::fill_n(labels.begin() + static_cast<std::ptrdiff_t>(at), 64,
                    static_cast<uint8_t>(coord(0, 3)));
      ASSERT_EQ(Frame(frame), 0) << "seed " << seed << " round " << round << " frame " << f;
      // Compared with the number of valid rules and not with a fixed 1, because the result of
      // SetRule is left open for the random quadrilaterals.
      ASSERT_EQ(record_->obj_num, fuse_->valid_rule_num());
    }
  }
}

}  // namespace
}  // namespace park_fuse_test
