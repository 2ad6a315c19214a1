// The park fusion's bay rule: checks and copies of a carport rule, the
// geometry derived from it, and the resets.
#include <gtest/gtest.h>

#include <functional>

#include "logistic_park_fuse_fixture.h"

namespace park_fuse_test {
namespace {

using ParkRuleTest = ParkFuseTest;

// The threshold is 101 minus the sensitivity, so a higher setting needs less: 71 gives 30 and 100
// gives 1. Zero counts as not set and gives 20, not 101.
TEST_F(ParkRuleTest, DoorThresholdFromSensitivity) {
  const struct {
    int32_t sensity;
    int32_t threshold;
  } cases[] = {{0, 20}, {100, 1}, {1, 100}, {71, 30}};
  for (const auto& c : cases) {
    CarportRuleBuilder rule;
    rule.func().door_state_sensity = c.sensity;
    ASSERT_EQ(SetRule(rule), 0) << c.sensity;
    EXPECT_EQ(fuse_->rule(0).door_threshold, c.threshold) << c.sensity;
  }
}

// The two times are independent: alarm_second goes to park_occ_threshold and plate_time to
// plate_theshold_time. Zero or less falls back to 3, as -5 does here. The threshold within a type
// stays 30 whatever the times are.
TEST_F(ParkRuleTest, SecondsDefaultToThree) {
  const struct {
    int32_t alarm_second, plate_time, occ, plate;
  } cases[] = {{0, -5, 3, 3}, {7, 0, 7, 3}, {2, 9, 2, 9}};
  for (const auto& c : cases) {
    CarportRuleBuilder rule;
    rule.func().alarm_second = c.alarm_second;
    rule.func().plate_time = c.plate_time;
    ASSERT_EQ(SetRule(rule), 0);
    EXPECT_EQ(fuse_->rule(0).park_occ_threshold, c.occ);
    EXPECT_EQ(fuse_->rule(0).plate_theshold_time, c.plate);
    EXPECT_EQ(fuse_->rule(0).plate_threshold_in_type, 30);
  }
}

// The label map has half the resolution of the rule's grid, so 100 becomes 50 and 300 becomes 150.
// The far edge 1023 must become 512; halving it as an integer would give 511 and lose a row and a
// column. The area is width times height without adding one: 100 x 100 = 10000.
TEST_F(ParkRuleTest, BackDoorInLabelSpace) {
  const struct {
    qvivs_image_rect_t door;
    qvivs_image_rect_t roi;
    int32_t area;
  } cases[] = {
      {{{0, 0}, {1023, 1023}}, {{0, 0}, {512, 512}}, 262144},
      {{{100, 200}, {300, 400}}, {{50, 100}, {150, 200}}, 10000},
  };
  for (const auto& c : cases) {
    CarportRuleBuilder rule;
    rule.func().back_door_rect = c.door;
    ASSERT_EQ(SetRule(rule), 0);
    const qvivs_image_rect_t& roi = fuse_->rule(0).back_door_os_roi;
    EXPECT_EQ(roi.ul.x, c.roi.ul.x);
    EXPECT_EQ(roi.ul.y, c.roi.ul.y);
    EXPECT_EQ(roi.lr.x, c.roi.lr.x);
    EXPECT_EQ(roi.lr.y, c.roi.lr.y);
    EXPECT_EQ(fuse_->rule(0).back_door_os_area, c.area);
  }
}

// A bad back door is logged but does not refuse the rule. The rule keeps the door as given, and
// just the label space copy is limited: -300 becomes 0 and 2000, halved to 1000, becomes 512. Top
// and bottom are not swapped, so code using this roi can meet ul.y 250 above lr.y 200.
TEST_F(ParkRuleTest, InvalidBackDoorIsKeptAndClampedToTheLabelMap) {
  CarportRuleBuilder rule;
  rule.func().back_door_rect = {{-300, 500}, {2000, 400}};
  ASSERT_EQ(SetRule(rule), 0);
  EXPECT_TRUE(HasLine("Error", Prefixed("CopyRuleRegion", "backdoor not set right\n\n")));
  EXPECT_EQ(fuse_->valid_rule_num(), 1);
  EXPECT_EQ(fuse_->rule(0).back_door.ul.x, -300);
  const qvivs_image_rect_t& roi = fuse_->rule(0).back_door_os_roi;
  EXPECT_EQ(roi.ul.x, 0);
  EXPECT_EQ(roi.lr.x, 512);
  EXPECT_EQ(roi.ul.y, 250);
  EXPECT_EQ(roi.lr.y, 200);
}

TEST_F(ParkRuleTest, BayGeometry) {
  // The corners come in mixed order on purpose; ordered must start at the top left and have the
  // bottom right at index 2.
  CarportRuleBuilder rule({{900, 900}, {100, 100}, {100, 900}, {900, 100}});
  ASSERT_EQ(SetRule(rule), 0);
  const logistic_park_fuse::BayRule& r = fuse_->rule(0);
  EXPECT_EQ(r.y_top, 100);
  EXPECT_EQ(r.y_bottom, 900);
  // The lines are fractions of the height 800 added to y_top: 0.4 gives 420, 0.8 gives 740 and the
  // limit at one half gives 500.
  EXPECT_EQ(r.car_out_line_y, 420);  // h 800
  EXPECT_EQ(r.car_in_line_y, 740);
  EXPECT_EQ(r.region_y_limit, 500);
  EXPECT_EQ(r.x_left, 100);
  EXPECT_EQ(r.x_right, 900);
  EXPECT_EQ(r.region_xleft_inside, 100);
  EXPECT_EQ(r.region_xright_inside, 900);
  EXPECT_EQ(r.ordered.points[0].x, 100);
  EXPECT_EQ(r.ordered.points[2].y, 900);
  // The copied function must point at the rule's own region. A pointer left on the caller's region
  // would dangle once the caller frees its rule.
  EXPECT_EQ(r.func.park_region, &r.park_region);
  EXPECT_TRUE(
      HasLine("Info", Prefixed("ParkFuseRuleProcessSingle", "rule y_top 100 y_bottom 900\n\n")));
  EXPECT_EQ(fuse_->driver_plate(), 1);
}

// A refused update must not disturb a running bay. Site and alarm flag are set to values that a
// reset would change, so a reset on the failing path would show.
TEST_F(ParkRuleTest, ThreePointsFailAndKeepTheState) {
  CarportRuleBuilder good;
  ASSERT_EQ(SetRule(good), 0);
  fuse_->state(0).cur_site = 5;
  fuse_->state(0).static_pre_alarm_flag = 0;
  CarportRuleBuilder bad({{0, 0}, {500, 0}, {500, 500}});
  EXPECT_EQ(SetRule(bad), -15);
  EXPECT_TRUE(HasCheck("4 == src_func->park_region->point_num"));
  // The failure is logged twice, by the point check and by the step that tests its result.
  EXPECT_TRUE(HasCheck("0 == ret"));
  EXPECT_EQ(fuse_->state(0).cur_site, 5);
  EXPECT_EQ(fuse_->state(0).static_pre_alarm_flag, 0);
  EXPECT_EQ(fuse_->valid_rule_num(), 1);
}

TEST_F(ParkRuleTest, BayPointsOutsideTheGridAreRefused) {
  CarportRuleBuilder good;
  ASSERT_EQ(SetRule(good), 0);
  // Each of the first four bays has one coordinate just outside 0 to 1024, on either side and in x
  // or y. The last has its corners at the ends of the 16-bit range.
  const ParkPoints refused[] = {
      {{-1, 0}, {500, 0}, {500, 500}, {0, 500}},
      {{0, 0}, {1025, 0}, {500, 500}, {0, 500}},
      {{0, 0}, {500, 0}, {500, 1025}, {0, 500}},
      {{0, 0}, {500, 0}, {500, 500}, {0, -1}},
      {{-32768, -32768}, {32767, -32768}, {32767, 32767}, {-32768, 32767}},
  };
  for (const ParkPoints& bay : refused) {
    CarportRuleBuilder bad(bay);
    EXPECT_EQ(SetRule(bad), -15) << bay[0][0] << "," << bay[2][1];
    EXPECT_TRUE(HasCheck("ParkRegionInGrid(*src_func->park_region)"));
    EXPECT_EQ(fuse_->valid_rule_num(), 1);
    EXPECT_EQ(fuse_->rule(0).park_region.points[0].x, kParkSquareBay[0][0]);
  }
  // Both ends of the grid belong to it, so 1024 is accepted where 1025 is not.
  CarportRuleBuilder corners({{0, 0}, {1024, 0}, {1024, 1024}, {0, 1024}});
  EXPECT_EQ(SetRule(corners), 0);
  EXPECT_EQ(fuse_->rule(0).x_right, 1024);
}

// A refused rule leaves nothing of itself in the rule in force: not its
// id, its switches, its thresholds or the plate switch.
TEST_F(ParkRuleTest, RefusedRuleLeavesTheRuleInForceWhole) {
  // One way to make a rule unacceptable. spoil changes a single thing, so the refusal can be put
  // down to that.
  struct Refusal {
    const char* what;
    std::function<void(CarportRuleBuilder&)> spoil;
  };
  const Refusal refusals[] = {
      {"three points", [](CarportRuleBuilder& r) { r.region().point_num = 3; }},
      {"no region", [](CarportRuleBuilder& r) { r.func().park_region = nullptr; }},
      {"two functions", [](CarportRuleBuilder& r) { r.rules()[0].function_nr = 2; }},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    CarportRuleBuilder good;
    good.func().enable_driver_plate = 0;
    good.func().alarm_second = 4;
    // By the rule of 101 minus sensitivity this is a threshold of 30; the 11 of the refused rule
    // would give 90.
    good.func().door_state_sensity = 71;
    ASSERT_EQ(SetRule(good), 0);
    // A copy, not a reference: the comparison below needs the values from before the refused
    // update.
    const logistic_park_fuse::BayRule before = fuse_->rule(0);
    CarportRuleBuilder bad({{200, 200}, {800, 200}, {800, 800}, {200, 800}});
    // The refused rule differs from the good one in each field compared below, so a partly copied
    // rule would be noticed.
    bad.rules()[0].header[1] = 99;
    bad.func().enable_drive_state = 0;
    bad.func().enable_park_stall = 0;
    bad.func().enable_driver_plate = 1;
    bad.func().alarm_second = 9;
    bad.func().door_state_sensity = 11;
    refusal.spoil(bad);
    EXPECT_EQ(SetRule(bad), -15);
    const logistic_park_fuse::BayRule& after = fuse_->rule(0);
    EXPECT_EQ(after.header[1], 41);
    EXPECT_EQ(after.func.enable_drive_state, 1);
    EXPECT_EQ(after.func.enable_park_stall, 1);
    EXPECT_EQ(after.func.enable_driver_plate, 0);
    EXPECT_EQ(after.park_occ_threshold, 4);
    EXPECT_EQ(after.door_threshold, 30);
    EXPECT_EQ(after.y_top, before.y_top);
    EXPECT_EQ(after.x_right, before.x_right);
    // The pointer is checked too, as it could have been moved to the caller's region, or to null
    // in the second case, before the refusal.
    EXPECT_EQ(after.func.park_region, &after.park_region);
    EXPECT_EQ(fuse_->driver_plate(), 0);
    EXPECT_EQ(fuse_->valid_rule_num(), 1);
  }
}

// Each missing piece gives the same -15, so the logged check is what shows which test stopped the
// update.
TEST_F(ParkRuleTest, MissingPiecesFail) {
  CarportRuleBuilder rule;
  rule.rules()[0].function_nr = 2;
  EXPECT_EQ(SetRule(rule), -15);
  EXPECT_TRUE(HasCheck("1 == prule[i].function_nr"));
  CarportRuleBuilder no_func;
  no_func.rules()[0].subfunc.function_info_ptr[0] = nullptr;
  EXPECT_EQ(SetRule(no_func), -15);
  EXPECT_TRUE(HasCheck("NULL != src_func"));
  CarportRuleBuilder no_region;
  no_region.func().park_region = nullptr;
  EXPECT_EQ(SetRule(no_region), -15);
  EXPECT_TRUE(HasCheck("NULL != src_func->park_region"));
  // SetRule takes a builder and cannot stand for a missing list, so Control is called directly.
  EXPECT_EQ(fuse_->Control(16, nullptr), -15);
  EXPECT_TRUE(HasCheck("NULL != prule_info"));
}

// A rule of another type is no error, but it does not leave the old rule in force either: the call
// returns 0 and the valid count drops from 1 to 0. A refused rule, in contrast, keeps the count.
TEST_F(ParkRuleTest, OtherFunctionTypesArePassedOver) {
  CarportRuleBuilder rule;
  ASSERT_EQ(SetRule(rule), 0);
  ASSERT_EQ(fuse_->valid_rule_num(), 1);
  rule.func().func_type = QVIVS_FUNC_TYPE_LOGISTICAL_PARCEL;
  EXPECT_EQ(SetRule(rule), 0);
  EXPECT_EQ(fuse_->valid_rule_num(), 0);
}

// An empty list logs an error and still returns 0, so a caller can't tell from the return value
// that no rule is in force.
TEST_F(ParkRuleTest, NoRulesGiveNoValidRule) {
  CarportRuleBuilder rule;
  ASSERT_EQ(SetRule(rule), 0);
  rule.list()->rule_num = 0;
  EXPECT_EQ(SetRule(rule), 0);
  EXPECT_TRUE(HasLine("Error", Prefixed("CopyRuleRegion", "Rule num is error\n\n")));
  EXPECT_TRUE(HasLine("Info", Prefixed("CopyRuleRegion", "valid_rule_num : 0\n")));
  EXPECT_EQ(fuse_->valid_rule_num(), 0);
}

// A count above one logs the same error as a count of zero, but the first rule is taken and the
// count of valid rules is 1.
TEST_F(ParkRuleTest, OnlyTheFirstOfSeveralRulesIsCopied) {
  CarportRuleBuilder rule;
  rule.list()->rule_num = 3;
  rule.rules()[1].header[1] = 99;
  // A broken second rule would fail the update if it were read.
  rule.rules()[1].function_nr = 5;
  EXPECT_EQ(SetRule(rule), 0);
  EXPECT_TRUE(HasLine("Error", Prefixed("CopyRuleRegion", "Rule num is error\n\n")));
  EXPECT_EQ(fuse_->valid_rule_num(), 1);
  EXPECT_EQ(fuse_->rule(0).header[1], 41);
}

// Fills the bay state with values unlike the initial ones, then resets it without any rule
// installed. Not everything goes back to zero: static_pre_alarm_flag starts at 1, and the loading
// filter has its own start values.
TEST_F(ParkRuleTest, FlushConstantRestoresTheInitialState) {
  logistic_park_fuse::BayState& bay = fuse_->state(0);
  bay.cur_site = 5;
  bay.cur_count = 70;
  bay.static_pre_alarm_flag = 0;
  bay.tail_flag = 1;
  bay.static_loading_rate = 0.5f;
  bay.loading_vote.window.assign(10, 300);
  bay.plate_cache.resize(3);
  bay.type_rect_cache[1] = {{1, 2}, {3, 4}};
  bay.static_drive_continue.PushBack({1, 4});
  bay.loading_filter.reset_flag = 2;
  EXPECT_EQ(fuse_->ParkFuseFlushConstant(0), 0);
  EXPECT_EQ(bay.cur_site, 0);
  EXPECT_EQ(bay.cur_count, 0);
  EXPECT_EQ(bay.static_pre_alarm_flag, 1);
  EXPECT_EQ(bay.tail_flag, 0);
  EXPECT_EQ(bay.static_loading_rate, 0.0f);
  EXPECT_TRUE(bay.loading_vote.window.empty());
  EXPECT_TRUE(bay.plate_cache.empty());
  EXPECT_TRUE(bay.type_rect_cache.empty());
  EXPECT_TRUE(bay.static_drive_continue.Empty());
  // Of the filter, just reset_flag was changed above. The other values are the settings a flush
  // must leave in place.
  const CommonFilterState& f = bay.loading_filter;
  EXPECT_EQ(f.step, 50);
  EXPECT_EQ(f.window, 5);
  EXPECT_EQ(f.deviation_threshold, 200);
  EXPECT_EQ(f.mode_count_threshold, 20);
  EXPECT_EQ(f.init_p, 360000);
  EXPECT_EQ(f.init_q, 8);
  EXPECT_EQ(f.init_r, 40000);
  EXPECT_EQ(f.reset_flag, 0);
  // There is one bay, so index 1 is already out of range.
  EXPECT_EQ(fuse_->ParkFuseFlushConstant(1), -15);
}

// This reset covers what belongs to a single frame: objects, plates, alarms and result. The bay
// state has its own reset, ParkFuseFlushConstant.
TEST_F(ParkRuleTest, FluseAutoClearsTheFrameAndChecksTheIndex) {
  fuse_->frame(0).obj_num = 4;
  fuse_->frame(0).plate_num = 2;
  fuse_->alarm(0)[1] = 1;
  fuse_->result(0).plate_num = 2;
  EXPECT_EQ(fuse_->ParkFuseFluseAuto(0), 0);
  EXPECT_EQ(fuse_->frame(0).obj_num, 0);
  EXPECT_EQ(fuse_->frame(0).plate_num, 0);
  EXPECT_EQ(fuse_->alarm(0)[1], 0);
  EXPECT_EQ(fuse_->result(0).plate_num, 0);
  // An unused result entry is not plain zeros: its markers are -1 and 255, so clearing the memory
  // alone would not do.
  EXPECT_EQ(fuse_->result(0).plates[2].marker, -1);
  EXPECT_EQ(fuse_->result(0).plates[2].marker255, 255);
  // Index 0 is the one valid value. Both sides are tried because each has its own check.
  EXPECT_EQ(fuse_->ParkFuseFluseAuto(-1), -15);
  EXPECT_TRUE(HasCheck("rule_index >= 0"));
  EXPECT_EQ(fuse_->ParkFuseFluseAuto(1), -15);
  EXPECT_TRUE(HasCheck("rule_index < MAX_PARK_FUSE_RULE_NUM"));
}

}  // namespace
}  // namespace park_fuse_test
