// The bay's state machines driven frame by frame on the bay state: site,
// occupancy, drive events, entry, workers, door and loading rate.
#include <gtest/gtest.h>

#include "logistic_park_fuse_fixture.h"

namespace park_fuse_test {
namespace {

// These tests skip the frame loop: they feed one site per StepSite call and then read bay(),
// alarm() and result(0). Site 0 stands for the front, 3 for the middle and 5 for the back of the
// bay.
class ParkStateTest : public ParkFuseTest {
 protected:
  void SetUp() override {
    ParkFuseTest::SetUp();
    ASSERT_EQ(SetRule(rule_), 0);
    // The frame counts expected below hold for this rate; ParkLoadingLevelTest sets its own.
    fuse_->set_video_rate(8);
  }
  logistic_park_fuse::BayState& bay() { return fuse_->state(0); }
  int32_t alarm(int word) { return fuse_->alarm(0)[word]; }
  // Frames until cur_site is `site` (at most 100).
  void SettleAt(int32_t site) {
    // Feeds nothing when the bay is already at the site. After a change cur_count is 0, so the
    // next frame a test steps counts as 1. A failed assertion ends only this helper, not the
    // calling test.
    for (int i = 0; i < 100 && bay().cur_site != site; ++i) StepSite(site);
    ASSERT_EQ(bay().cur_site, site);
  }

  // Tests that edit the rule hand it to SetRule again before they step further frames.
  CarportRuleBuilder rule_;
};

TEST_F(ParkStateTest, SiteDebounceAndOccupancy) {
  StepSite(0);
  for (int i = 0; i < 4; ++i) {
    StepSite(3);
    EXPECT_EQ(bay().cur_site, 0) << i;
  }
  // The fifth frame of the new site makes the change. The four waiting frames still count for the
  // old site, so pre_count is 1 + 4 = 5 and cur_count restarts at 0.
  StepSite(3);
  EXPECT_EQ(bay().cur_site, 3);
  EXPECT_EQ(bay().pre_site, 0);
  EXPECT_EQ(bay().pre_count, 5);
  EXPECT_EQ(bay().cur_count, 0);
  for (int n = 1; n < 24; ++n) {
    StepSite(3);
    ASSERT_EQ(bay().cur_count, n);
    ASSERT_EQ(alarm(logistic_park_fuse::kAlarmStall), 0) << n;
  }
  // The stall alarm lasts a single frame, the one where cur_count reaches 24, while stall_state 2
  // stays on after it.
  StepSite(3);
  EXPECT_EQ(bay().cur_count, 24);
  EXPECT_EQ(alarm(logistic_park_fuse::kAlarmStall), 1);
  EXPECT_EQ(fuse_->result(0).stall_state, 2);
  StepSite(3);
  EXPECT_EQ(alarm(logistic_park_fuse::kAlarmStall), 0);
  EXPECT_EQ(fuse_->result(0).stall_state, 2);
}

// static_pre_alarm_flag is the block on drive events: the fifth counted frame in the middle clears
// it and the drive-in sets it again, so the 100 further frames at the back give no second event.
TEST_F(ParkStateTest, DriveInThroughTheMiddle) {
  for (int i = 0; i < 10; ++i) StepSite(0);
  SettleAt(3);
  for (int n = 1; n <= 4; ++n) {
    StepSite(3);
    EXPECT_EQ(bay().static_pre_alarm_flag, 1) << n;
  }
  StepSite(3);
  EXPECT_EQ(bay().cur_count, 5);
  EXPECT_EQ(bay().static_pre_alarm_flag, 0);
  SettleAt(5);
  for (int n = 1; n <= 4; ++n) {
    StepSite(5);
    EXPECT_EQ(alarm(logistic_park_fuse::kAlarmDrive), 0) << n;
  }
  // The drive-in comes at cur_count 5 with the plate alarm in the same frame, and it sets
  // tail_flag, which a drive-out clears.
  StepSite(5);
  EXPECT_EQ(bay().cur_count, 5);
  EXPECT_EQ(alarm(logistic_park_fuse::kAlarmDrive), 1);
  EXPECT_EQ(alarm(logistic_park_fuse::kAlarmPlate), 1);
  EXPECT_EQ(fuse_->result(0).drive_state, 1);
  EXPECT_EQ(bay().tail_flag, 1);
  EXPECT_EQ(bay().static_pre_alarm_flag, 1);
  for (int i = 0; i < 100; ++i) {
    StepSite(5);
    ASSERT_EQ(alarm(logistic_park_fuse::kAlarmDrive), 0) << i;
  }
}

TEST_F(ParkStateTest, DriveOutAfterDriveIn) {
  for (int i = 0; i < 10; ++i) StepSite(0);
  SettleAt(3);
  for (int i = 0; i < 5; ++i) StepSite(3);
  SettleAt(5);
  for (int i = 0; i < 5; ++i) StepSite(5);
  ASSERT_EQ(fuse_->result(0).drive_state, 1);
  // Back to the middle (releases the block), then out through the front.
  SettleAt(3);
  for (int i = 0; i < 5; ++i) StepSite(3);
  SettleAt(0);
  int drive_out_at = -1;
  // Ends at the first alarm so that cur_count is the one of the alarm's own frame. A drive-out
  // comes at 3, earlier than the 5 of a drive-in through the middle.
  for (int n = 1; n <= 10 && drive_out_at < 0; ++n) {
    StepSite(0);
    if (alarm(logistic_park_fuse::kAlarmDrive) == 1) drive_out_at = bay().cur_count;
  }
  EXPECT_EQ(drive_out_at, 3);
  EXPECT_EQ(fuse_->result(0).drive_state, 2);
  EXPECT_EQ(bay().tail_flag, 0);
}

// Without a middle period the front period decides. One front frame plus the four waiting frames
// make pre_count 5, and the drive-in follows at cur_count 8; with no front frame pre_count is 4
// and 40 frames at the back give none.
TEST_F(ParkStateTest, JumpFromFrontToBackNeedsALongFrontPeriod) {
  const struct {
    int zeros;
    int drive_at;  // cur_count of the drive-in, -1 none
  } cases[] = {{1, 8}, {6, 8}, {0, -1}};
  for (const auto& c : cases) {
    // Resets the bay between cases, so that neither the site nor the drive block of the last case
    // carries over.
    ASSERT_EQ(fuse_->ParkFuseFlushConstant(0), 0);
    for (int i = 0; i < c.zeros; ++i) StepSite(0);
    int drive_at = -1;
    for (int i = 0; i < 40; ++i) {
      StepSite(5);
      if (alarm(logistic_park_fuse::kAlarmDrive) == 1) drive_at = bay().cur_count;
    }
    EXPECT_EQ(drive_at, c.drive_at) << c.zeros;
    EXPECT_EQ(bay().pre_count, c.zeros + 4);
  }
}

// An absent vehicle is held far longer than one that moves: 59 frames of site 0 keep the bay at 5
// and the 60th frees it. The four cases show that neither enable_loading_rate nor tail_flag
// changes that.
TEST_F(ParkStateTest, VehicleLeavingTheBackIsReleasedAfterAMinute) {
  const struct {
    int32_t loading;
    int32_t tail;
    bool released;
  } cases[] = {{0, 0, true}, {0, 1, true}, {1, 1, true}, {1, 0, true}};
  for (const auto& c : cases) {
    rule_.func().enable_loading_rate = c.loading;
    ASSERT_EQ(SetRule(rule_), 0);
    SettleAt(5);
    // Written after SettleAt, so the case's value holds whatever the way to the back left in the
    // flag.
    bay().tail_flag = c.tail;
    for (int i = 1; i < 60; ++i) {
      StepSite(0);
      ASSERT_EQ(bay().cur_site, 5) << i;
    }
    StepSite(0);
    EXPECT_EQ(bay().cur_site, c.released ? 0 : 5) << c.loading << c.tail;
    for (int i = 0; i < 40; ++i) StepSite(0);
    EXPECT_EQ(bay().cur_site, c.released ? 0 : 5) << c.loading << c.tail;
  }
  EXPECT_TRUE(HasLine("Warning", Prefixed("ParkFuseBaseSiteWithBackParking",
                                          "in loading sence site_type need change to 0\n")));
}

// Objects 0 and 1 both sit at site 5 but are passed over, the first for its class and the second
// for its sub_type. Of the two candidates at site 3 the earlier one is kept, hence index 2.
TEST_F(ParkStateTest, InactiveVehiclesAndPersonsDoNotTakeTheSite) {
  fuse_->ParkFuseFluseAuto(0);
  AddObject(1, 5, 1);
  AddObject(2, 5, 2).sub_type = 0x1000;
  AddObject(2, 3, 3);
  AddObject(2, 3, 4);
  fuse_->ParkFuseBaseSiteWithBackParking(0);
  EXPECT_EQ(bay().vehicle_index, 2);
  EXPECT_EQ(bay().site_filter.last, 3);
}

// The entry alarm follows the number of persons: 0 to 1 and 1 to 2 raise it, while a second frame
// with the same number gives entry_state 2 and no alarm.
TEST_F(ParkStateTest, PersonEnteringTheBay) {
  SettleAt(3);
  StepSite(3, 1);
  fuse_->ParkFuseHumanState(0);
  EXPECT_EQ(fuse_->result(0).entry_state, 1);
  EXPECT_EQ(alarm(logistic_park_fuse::kAlarmEntry), 1);
  StepSite(3, 1);
  fuse_->ParkFuseHumanState(0);
  EXPECT_EQ(fuse_->result(0).entry_state, 2);
  EXPECT_EQ(alarm(logistic_park_fuse::kAlarmEntry), 0);
  StepSite(3, 2);
  fuse_->ParkFuseHumanState(0);
  EXPECT_EQ(alarm(logistic_park_fuse::kAlarmEntry), 1);
  StepSite(3, 2, 0);  // persons above the bay's top
  fuse_->ParkFuseHumanState(0);
  EXPECT_EQ(fuse_->result(0).entry_state, 2);
  EXPECT_EQ(bay().static_entry_number, 0);
}

TEST_F(ParkStateTest, WorkersLatchThroughTheirFilter) {
  SettleAt(5);
  // SettleAt does not call ParkFuseHumanState, so the worker filter starts empty here. Eight calls
  // with two persons change nothing; the ninth latches the number and raises the alarm for one
  // frame.
  for (int n = 1; n <= 8; ++n) {
    StepSite(5, 2);
    fuse_->ParkFuseHumanState(0);
    ASSERT_EQ(alarm(logistic_park_fuse::kAlarmWorker), 0) << n;
    ASSERT_EQ(fuse_->result(0).worker_number, 0);
  }
  StepSite(5, 2);
  fuse_->ParkFuseHumanState(0);
  EXPECT_EQ(alarm(logistic_park_fuse::kAlarmWorker), 1);
  EXPECT_EQ(fuse_->result(0).worker_number, 2);
  EXPECT_EQ(fuse_->result(0).workers[1].detect_id, 11);
  EXPECT_EQ(fuse_->result(0).workers[1].valid, 1);
  EXPECT_EQ(fuse_->result(0).workers[1].rect.lr.y, 600);
  StepSite(5, 2);
  fuse_->ParkFuseHumanState(0);
  EXPECT_EQ(alarm(logistic_park_fuse::kAlarmWorker), 0);
  // A brief drop does not change the latched number.
  StepSite(5, 1);
  fuse_->ParkFuseHumanState(0);
  EXPECT_EQ(fuse_->result(0).worker_number, 2);
  // Away from the back the number is not held by the filter: one call at site 3 takes it from 2 to
  // 0 and raises the alarm for the change.
  SettleAt(3);
  fuse_->ParkFuseHumanState(0);
  EXPECT_EQ(alarm(logistic_park_fuse::kAlarmWorker), 1);
  EXPECT_EQ(fuse_->result(0).worker_number, 0);
}

TEST_F(ParkStateTest, DoorStateLatches) {
  SettleAt(5);
  // Builds the frame by hand because door_state has to be on the object before the site step and
  // the door step run, in this order.
  auto door_frame = [&](int32_t door) {
    fuse_->ParkFuseFluseAuto(0);
    AddObject(2, 5, 1).door_state = door;
    fuse_->ParkFuseBaseSiteWithBackParking(0);
    fuse_->ParkFuseDoorState(0);
  };
  for (int n = 1; n <= 20; ++n) {
    door_frame(1);
    ASSERT_EQ(alarm(logistic_park_fuse::kAlarmDoor), 0) << n;
    ASSERT_EQ(fuse_->result(0).door_state, 0);
  }
  door_frame(1);
  EXPECT_EQ(alarm(logistic_park_fuse::kAlarmDoor), 1);
  EXPECT_EQ(fuse_->result(0).door_state, 1);
  // Thirty frames of door 0 leave the latched 1 in place; 21 frames of door 2, as many as the
  // first latch took, replace it.
  for (int n = 0; n < 30; ++n) {
    door_frame(0);
    ASSERT_EQ(alarm(logistic_park_fuse::kAlarmDoor), 0);
    ASSERT_EQ(fuse_->result(0).door_state, 1);
  }
  for (int n = 0; n < 21; ++n) door_frame(2);
  EXPECT_EQ(alarm(logistic_park_fuse::kAlarmDoor), 1);
  EXPECT_EQ(fuse_->result(0).door_state, 2);
}

// The figures follow from r = label1 / (label1 + label2 + 1), so 300 and 699 give 300 / 1000 =
// 0.3. ratio_fore takes all three counts over 10000: 1900 gives 0.19 and a rate of 0, while 2000
// gives 0.2 and is still rated.
TEST_F(ParkStateTest, RawLoadingRate) {
  const struct {
    int32_t label1, label2, other;
    const char* rate;
  } cases[] = {
      {1900, 0, 0, "loading rate 0\n"},        // ratio_fore 0.19
      {300, 699, 2000, "loading rate 360\n"},  // r 0.3, mapped 0.36
      {600, 399, 2000, "loading rate 800\n"},  // r 0.6, mapped 0.8
      {1000, 0, 1000, "loading rate 979\n"},   // ratio_fore 0.2 exactly, r 0.999
  };
  for (const auto& c : cases) {
    ParkFrameBuilder frame;
    frame.FillBackDoor(c.label1, c.label2, c.other);
    fuse_->ParkFuseFluseAuto(0);
    // ParkFuseFluseAuto drops the label pointer, so it has to be set after that call in every
    // frame; the last call of this test goes without one and gets -15.
    fuse_->frame(0).label = frame.labels().data();
    log_.Clear();
    ASSERT_EQ(fuse_->ParkFuseLoadingState(0), 0);
    EXPECT_TRUE(HasLine("Debug", Prefixed("ParkFuseLoadingState", c.rate))) << c.rate;
  }
  fuse_->ParkFuseFluseAuto(0);
  EXPECT_EQ(fuse_->ParkFuseLoadingState(0), -15);
  EXPECT_TRUE(HasCheck("NULL != label"));
}

// The parameter pairs the number of levels with the level expected for rate 0.45. With 5 levels,
// 45 lies between 40 and 60, which is level 3.
class ParkLoadingLevelTest : public ParkStateTest,
                             public ::testing::WithParamInterface<std::array<int32_t, 2>> {};

TEST_P(ParkLoadingLevelTest, OncePerMinuteAndClearedOnLeaving) {
  rule_.func().loading_rate_levels = GetParam()[0];
  ASSERT_EQ(SetRule(rule_), 0);
  fuse_->set_video_rate(1);  // a window of 60 frames
  ParkFrameBuilder frame;
  frame.FillBackDoor(375, 624, 2000);  // rate 450
  // The smoothing settles while the vehicle is still in the middle.
  bay().cur_site = 3;
  // Site 3 keeps the window count at 0 during this run-in. Without it the smoothed rate could
  // still be short of 0.45 when the window ends.
  for (int n = 0; n < 600; ++n) {
    fuse_->ParkFuseFluseAuto(0);
    fuse_->frame(0).label = frame.labels().data();
    ASSERT_EQ(fuse_->ParkFuseLoadingState(0), 0);
  }
  EXPECT_EQ(bay().static_loading_count, 0);
  bay().cur_site = 5;
  // 59 frames at the back publish nothing; the 60th sets rate and level but raises no alarm.
  for (int n = 1; n < 60; ++n) {
    fuse_->ParkFuseFluseAuto(0);
    fuse_->frame(0).label = frame.labels().data();
    ASSERT_EQ(fuse_->ParkFuseLoadingState(0), 0);
    ASSERT_EQ(fuse_->result(0).loading_rate, 0.0f) << n;
  }
  fuse_->ParkFuseFluseAuto(0);
  fuse_->frame(0).label = frame.labels().data();
  ASSERT_EQ(fuse_->ParkFuseLoadingState(0), 0);
  EXPECT_FLOAT_EQ(fuse_->result(0).loading_rate, 0.45f);
  EXPECT_EQ(fuse_->result(0).loading_rate_level, GetParam()[1]);
  EXPECT_EQ(alarm(logistic_park_fuse::kAlarmLoading), 0);
  // Leaving the back clears rate, level and count within one frame, and here the loading alarm is
  // raised.
  bay().cur_site = 3;
  fuse_->ParkFuseFluseAuto(0);
  fuse_->frame(0).label = frame.labels().data();
  ASSERT_EQ(fuse_->ParkFuseLoadingState(0), 0);
  EXPECT_EQ(fuse_->result(0).loading_rate, 0.0f);
  EXPECT_EQ(fuse_->result(0).loading_rate_level, 0);
  EXPECT_EQ(alarm(logistic_park_fuse::kAlarmLoading), 1);
  EXPECT_EQ(bay().static_loading_count, 0);
}

// Levels: 5 levels of 20 each; more than 100 levels would have no width.
INSTANTIATE_TEST_SUITE_P(Levels, ParkLoadingLevelTest,
                         ::testing::Values(std::array<int32_t, 2>{5, 3},
                                           std::array<int32_t, 2>{200, 0},
                                           std::array<int32_t, 2>{0, 0}));

// A class taken again moves to the back of the history.
TEST_F(ParkStateTest, HistoryLookupFindsTheLastEntry) {
  logistic_park_fuse::DriveHistory history;
  EXPECT_EQ(fuse_->IsStateExist(history, 1), -1);
  history.PushBack({1, 3});
  history.PushBack({2, 5});
  // Leaves {2, 5}, {1, 2}: class 1 now sits at index 1 with the new count 2, not a sum of 3 + 2,
  // and class 2 has moved down to index 0.
  history.PushBack({1, 2});
  EXPECT_EQ(fuse_->IsStateExist(history, 1), 1);
  EXPECT_EQ(fuse_->IsStateExist(history, 2), 0);
  EXPECT_EQ(fuse_->IsStateExist(history, 3), -1);
  EXPECT_EQ(history.FixedBack().count, 2);
}

// Vehicles reaching the middle and backing out again, for hours of frames:
// the history keeps one entry per class, and a drive-in still follows.
TEST_F(ParkStateTest, DrivingHistoryStaysBoundedWithoutDriveEvents) {
  for (int visit = 0; visit < 100; ++visit) {
    SettleAt(3);
    for (int i = 0; i < 6; ++i) StepSite(3);
    SettleAt(0);
    for (int i = 0; i < 6; ++i) StepSite(0);
    ASSERT_EQ(alarm(logistic_park_fuse::kAlarmDrive), 0) << visit;
  }
  EXPECT_EQ(bay().static_drive_continue.Size(), 2u);
  SettleAt(3);
  for (int i = 0; i < 5; ++i) StepSite(3);
  SettleAt(5);
  // Summed over the frames, so a repeated alarm fails the test just as a missing one does.
  int drive_in = 0;
  for (int i = 0; i < 5; ++i) {
    StepSite(5);
    drive_in += alarm(logistic_park_fuse::kAlarmDrive);
  }
  EXPECT_EQ(drive_in, 1);
  EXPECT_EQ(fuse_->result(0).drive_state, 1);
}

}  // namespace
}  // namespace park_fuse_test
