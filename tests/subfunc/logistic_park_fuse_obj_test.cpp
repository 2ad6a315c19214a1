// The park fusion's intake: detections placed in the bay, plate readings,
// door states and the label map.
#include <gtest/gtest.h>

#include "logistic_park_fuse_fixture.h"

namespace park_fuse_test {
namespace {

// Feeds frames put together by ParkFrameBuilder to the intake steps and compares the tables of bay
// 0 that result. Detections turns a builder into the operator inputs and keeps them in inputs_;
// Plates and Doors read that same map, so they must come after Detections. The processing keeps an
// order too: detections are stored first, because plates and door states can refer to a vehicle by
// the id AddVehicle returned. SetUp installs the default rule and clears the frame.
class ParkObjTest : public ParkFuseTest {
 protected:
  void SetUp() override {
    ParkFuseTest::SetUp();
    ASSERT_EQ(SetRule(rule_), 0);
    fuse_->ParkFuseFluseAuto(0);
  }
  // The pointer comes from an entry of inputs_, and the next call replaces the whole map. Take a
  // new pointer for a new frame rather than keep an old one.
  const qvpipe_output_od_t* Detections(ParkFrameBuilder& frame) {
    inputs_ = frame.Inputs();
    return static_cast<const qvpipe_output_od_t*>(inputs_["det.od_out"].get());
  }
  const qvpipe_output_oc_t* Plates() {
    return static_cast<const qvpipe_output_oc_t*>(inputs_["plate.oc_out"].get());
  }
  const qvpipe_output_oc_t* Doors() {
    return static_cast<const qvpipe_output_oc_t*>(inputs_["attr.oc_out"].get());
  }

  CarportRuleBuilder rule_;
  qvpipe::OperatorDataMap inputs_;
};

// A detection is placed by the centre of its bottom edge, not by its whole box: {300, 50, 700,
// 100} lies above the bay except for its last row, yet its point (500, 100) is on the top line and
// gives site 3. A bottom of 899 is still site 3, 900 is site 5.
TEST_F(ParkObjTest, SitesOfDetections) {
  const struct {
    ParkBox box;
    int32_t site;  // -1: in no bay
  } cases[] = {
      {kParkBoxBack, 5},         // 5 below the bottom: the bottom is extended
      {{300, 50, 700, 100}, 3},  // exactly on y_top
      {kParkBoxMiddle, 3},       {{300, 400, 700, 899}, 3},  // past the in line, above the bottom
      {{300, 400, 700, 900}, 5},                             // on the bottom
      {{300, 600, 700, 950}, 5},                             // the extension follows the vehicle
      {{300, 0, 700, 50}, -1},                               // above the bay
      {{0, 300, 60, 600}, -1},                               // beside the bay
  };
  for (const auto& c : cases) {
    // Without the reset, objects of earlier cases would stay in the table, and both obj_num and
    // objects[0] would describe the wrong box.
    fuse_->ParkFuseFluseAuto(0);
    ParkFrameBuilder frame;
    frame.AddVehicle(c.box);
    ASSERT_EQ(fuse_->ParkFuseODProcess(Detections(frame)), 0);
    // A box in no bay is dropped without an error, so there is no objects[0] to look at.
    if (c.site < 0) {
      EXPECT_EQ(fuse_->frame(0).obj_num, 0) << c.box.bottom;
      continue;
    }
    ASSERT_EQ(fuse_->frame(0).obj_num, 1) << c.box.bottom;
    EXPECT_EQ(fuse_->frame(0).objects[0].site_type, c.site) << c.box.bottom;
    EXPECT_EQ(fuse_->frame(0).objects[0].rule_index, 0);
  }
}

TEST_F(ParkObjTest, AboveTheTopLineUnderASlopedTop) {
  // The top edge falls from y 200 to y 100, and y_top is the mean of the two, 150. At x 850 the
  // edge itself is at about 106, so a point at y 120 is inside the bay and still above y_top. It
  // is stored, but with site 0.
  CarportRuleBuilder sloped({{100, 200}, {900, 100}, {900, 900}, {100, 900}});
  ASSERT_EQ(SetRule(sloped), 0);  // y_top 150
  fuse_->ParkFuseFluseAuto(0);
  ParkFrameBuilder frame;
  frame.AddVehicle({800, 20, 900, 120});  // bottom centre (850, 120), under the edge
  ASSERT_EQ(fuse_->ParkFuseODProcess(Detections(frame)), 0);
  ASSERT_EQ(fuse_->frame(0).obj_num, 1);
  EXPECT_EQ(fuse_->frame(0).objects[0].site_type, 0);
}

// Of five detections three are stored: type 3 is not taken, and the first type 2 box is refused
// for its swapped sides. The table closes up, so the fifth detection sits at index 2 but keeps its
// detect_id 5.
TEST_F(ParkObjTest, OnlyPersonsVehiclesAndType13WithProperRectangles) {
  ParkFrameBuilder frame;
  frame.AddDetection(kParkBoxMiddle, 1);
  frame.AddDetection(kParkBoxMiddle, 3);
  frame.AddDetection(kParkBoxMiddle, 13);
  frame.AddDetection({700, 300, 300, 600}, 2);  // right before left
  frame.AddDetection(kParkBoxBack, 2);
  ASSERT_EQ(fuse_->ParkFuseODProcess(Detections(frame)), 0);
  ASSERT_EQ(fuse_->frame(0).obj_num, 3);
  EXPECT_EQ(fuse_->frame(0).objects[0].type, 1);
  EXPECT_EQ(fuse_->frame(0).objects[1].type, 13);
  EXPECT_EQ(fuse_->frame(0).objects[2].type, 2);
  EXPECT_EQ(fuse_->frame(0).objects[2].detect_id, 5);
  EXPECT_TRUE(HasLine("Debug", Prefixed("ParkFuseODProcess", "rect not valid\n\n")));
}

// The table holds 100 objects. The 101st makes the call fail, but the 100 already stored stay in
// the frame.
TEST_F(ParkObjTest, FullObjectTableFails) {
  ParkFrameBuilder frame;
  for (int i = 0; i < 101; ++i) frame.AddPerson(kParkBoxMiddle);
  EXPECT_EQ(fuse_->ParkFuseODProcess(Detections(frame)), -15);
  EXPECT_TRUE(HasCheck("obj_num < MAX_FUSE_OBJ_NUM"));
  EXPECT_EQ(fuse_->frame(0).obj_num, 100);
  // A null input gives the same -15 as a full table; the text of the failed check tells them
  // apart.
  EXPECT_EQ(fuse_->ParkFuseODProcess(nullptr), -15);
  EXPECT_TRUE(HasCheck("NULL != ptr_od_in"));
}

// Runs with the country code the fixture starts with. A plate is kept if its vehicle was stored in
// the bay: the second vehicle ends at y 50, above the bay, and id 0 names no vehicle, so one plate
// of three remains.
TEST_F(ParkObjTest, CountryOnePlatesNeedTheirVehicle) {
  ParkFrameBuilder frame;
  const int32_t car = frame.AddVehicle(kParkBoxMiddle);
  const int32_t outside = frame.AddVehicle({300, 0, 700, 50});
  frame.AddPlate(car, {450, 500, 550, 540}, "AB123", 1, 3);
  frame.AddPlate(outside, {450, 10, 550, 40}, "CD456", 1);
  frame.AddPlate(0, {450, 500, 550, 540}, "EF789", 1);
  ASSERT_EQ(fuse_->ParkFuseODProcess(Detections(frame)), 0);
  ASSERT_EQ(fuse_->ParkFusePRProcessV2(Plates()), 0);
  ASSERT_EQ(fuse_->frame(0).plate_num, 1);
  const logistic_park_fuse::FusePlate& plate = fuse_->frame(0).plates[0];
  EXPECT_EQ(plate.valid, 1);
  EXPECT_EQ(plate.element_size, 1);
  EXPECT_EQ(plate.length, 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plate.value)), "AB123");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plate.utf8)), "AB123");
  EXPECT_EQ(plate.plate_type, 1);
  EXPECT_EQ(plate.plate_color, 3);
  EXPECT_EQ(plate.word13, 13);
  EXPECT_EQ(plate.rect.ul.x, 300);  // the vehicle's rectangle
  EXPECT_EQ(plate.rect.lr.y, 600);
  EXPECT_EQ(plate.site_type, 3);
  // The score is the area of the rectangle stored with the plate, here the vehicle's: 400 wide and
  // 300 high, not the 100 by 40 of the plate itself.
  EXPECT_FLOAT_EQ(plate.score02, 400.0f * 300.0f);
}

// With code 13 a plate needs no vehicle, so id 0 is accepted. Its own bottom edge decides: y 540
// is in the bay, y 40 is above it and the plate is dropped. The area is then 100 times 40.
TEST_F(ParkObjTest, OtherCountriesPlacePlatesByTheirOwnRectangle) {
  fuse_->set_country_code(13);
  ParkFrameBuilder frame;
  frame.AddPlate(0, {450, 500, 550, 540}, "EF789", 2);
  frame.AddPlate(0, {450, 10, 550, 40}, "OUT1", 2);
  ASSERT_EQ(fuse_->ParkFuseODProcess(Detections(frame)), 0);
  ASSERT_EQ(fuse_->ParkFusePRProcessV2(Plates()), 0);
  ASSERT_EQ(fuse_->frame(0).plate_num, 1);
  const logistic_park_fuse::FusePlate& plate = fuse_->frame(0).plates[0];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plate.value)), "EF789");
  EXPECT_EQ(plate.rect.ul.x, 450);
  EXPECT_EQ(plate.rect.lr.y, 540);
  EXPECT_FLOAT_EQ(plate.score02, 100.0f * 40.0f);
}

// A reading without text is no error: the call returns 0 and logs the plate with valid flag 0, but
// the count does not move.
TEST_F(ParkObjTest, EmptyTextLeavesThePlateInvalid) {
  fuse_->set_country_code(13);
  ParkFrameBuilder frame;
  frame.AddPlate(0, {450, 500, 550, 540}, "", 1);
  ASSERT_EQ(fuse_->ParkFuseODProcess(Detections(frame)), 0);
  ASSERT_EQ(fuse_->ParkFusePRProcessV2(Plates()), 0);
  EXPECT_EQ(fuse_->frame(0).plate_num, 0);
  EXPECT_TRUE(HasLine("Info", Prefixed("ParkFusePRProcessV2",
                                       "index_pr 0 vaild 0 type 1 color 2 str  value  socre01 "
                                       "0.000000 score02 0.000000\n")));
}

TEST_F(ParkObjTest, CodePointPlates) {
  fuse_->set_country_code(13);
  ParkFrameBuilder frame;
  frame.AddCodePlate(0, {450, 500, 550, 540}, {0x41, 0x42, 0x4E2D}, 4);
  ASSERT_EQ(fuse_->ParkFuseODProcess(Detections(frame)), 0);
  ASSERT_EQ(fuse_->ParkFusePRProcessV2(Plates()), 0);
  ASSERT_EQ(fuse_->frame(0).plate_num, 1);
  const logistic_park_fuse::FusePlate& plate = fuse_->frame(0).plates[0];
  EXPECT_EQ(plate.element_size, 4);
  // The length counts code points, not bytes. The utf8 copy of the same three is five bytes long,
  // as U+4E2D takes three.
  EXPECT_EQ(plate.length, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plate.utf8)), "AB\xE4\xB8\xAD");
}

// A text that is too long is shortened and kept, not refused. Both limits come to 128 bytes: 128
// elements of one byte, or 32 code points of four.
TEST_F(ParkObjTest, LongTextsAreCutWithAWarning) {
  fuse_->set_country_code(13);
  ParkFrameBuilder frame;
  frame.AddPlate(0, {450, 500, 550, 540}, std::string(200, 'A'), 1);
  frame.AddCodePlate(0, {450, 500, 550, 540}, std::vector<int32_t>(40, 0x42), 2);
  ASSERT_EQ(fuse_->ParkFuseODProcess(Detections(frame)), 0);
  ASSERT_EQ(fuse_->ParkFusePRProcessV2(Plates()), 0);
  ASSERT_EQ(fuse_->frame(0).plate_num, 2);
  EXPECT_EQ(fuse_->frame(0).plates[0].length, 128);
  EXPECT_EQ(fuse_->frame(0).plates[1].length, 32);
  EXPECT_EQ(fuse_->frame(0).plates[1].plate_type, 2);
  EXPECT_TRUE(HasLine("Warning", Prefixed("ParkFusePRProcessV2", "plate length 200 cut to 128\n")));
  EXPECT_TRUE(HasLine("Warning", Prefixed("ParkFusePRProcessV2", "plate length 40 cut to 32\n")));
}

TEST_F(ParkObjTest, FullPlateTableFails) {
  fuse_->set_country_code(13);
  ParkFrameBuilder frame;
  // One plate more than the table's 50. As with the objects, the call fails and the entries
  // already stored remain.
  for (int i = 0; i < 51; ++i) frame.AddPlate(0, {450, 500, 550, 540}, "P1", 1);
  ASSERT_EQ(fuse_->ParkFuseODProcess(Detections(frame)), 0);
  EXPECT_EQ(fuse_->ParkFusePRProcessV2(Plates()), -15);
  EXPECT_TRUE(HasCheck("park_fuse_alg_[source_rule_id].plate_num < MAX_FUSE_PLATE_NUM"));
  EXPECT_EQ(fuse_->frame(0).plate_num, 50);
}

TEST_F(ParkObjTest, DoorStatesGoToVehiclesOnly) {
  ParkFrameBuilder frame;
  const int32_t car = frame.AddVehicle(kParkBoxBack);
  const int32_t person = frame.AddPerson(kParkBoxMiddle);
  frame.AddDoorState(car, 2, 1);
  ASSERT_EQ(fuse_->ParkFuseODProcess(Detections(frame)), 0);
  ASSERT_EQ(fuse_->ParkFuseOCProcess(Doors()), 0);
  EXPECT_EQ(fuse_->frame(0).objects[0].door_state, 1);

  ParkFrameBuilder with_person;
  with_person.AddVehicle(kParkBoxBack);
  with_person.AddPerson(kParkBoxMiddle);
  // The id was handed out by the first builder. It fits here because this builder adds a vehicle
  // and a person in the same order.
  with_person.AddDoorState(person, 1, 1);
  // Drops the first frame's vehicle and person, so that the id is looked up among the new objects.
  fuse_->ParkFuseFluseAuto(0);
  ASSERT_EQ(fuse_->ParkFuseODProcess(Detections(with_person)), 0);
  EXPECT_EQ(fuse_->ParkFuseOCProcess(Doors()), -15);
  EXPECT_TRUE(HasCheck("QVIVS_ALG_OBJ_TYPE_VEHICLE == ptr_obj->type"));
  EXPECT_EQ(fuse_->ParkFuseOCProcess(nullptr), -15);
  EXPECT_TRUE(HasCheck("oc_input"));
}

TEST_F(ParkObjTest, LabelMapMustBe512Square) {
  ParkFrameBuilder frame;
  inputs_ = frame.Inputs();
  const auto* os = static_cast<const qvpipe_output_os_t*>(inputs_["seg.os_out"].get());
  ASSERT_EQ(fuse_->ParkFuseOSProcess(os), 0);
  // The frame holds the address of the builder's labels, not a copy, so the builder must outlive
  // each use of the label. The reset sets the pointer back to null.
  EXPECT_EQ(fuse_->frame(0).label, frame.labels().data());
  fuse_->ParkFuseFluseAuto(0);
  EXPECT_EQ(fuse_->frame(0).label, nullptr);
  const struct {
    int32_t width, height, stride;
  } cases[] = {{256, 256, 256}, {512, 512, 640}, {512, 256, 512}};
  for (const auto& c : cases) {
    // os is not fetched again: its mask refers to frame.seg(), so each change here is seen through
    // it. The second case has the right size and fails by its stride alone.
    frame.seg().width = c.width;
    frame.seg().height = c.height;
    frame.seg().stride = c.stride;
    EXPECT_EQ(fuse_->ParkFuseOSProcess(os), -15);
    EXPECT_EQ(fuse_->frame(0).label, nullptr);
  }
  EXPECT_TRUE(HasLine(
      "Error",
      Prefixed("ParkFuseOSProcess", "label map 256x256 stride 256 is not 512x512, not used\n")));
  // The mask still has the 512x256 size of the last case. The data check is expected all the same,
  // so it has to come before the size check.
  frame.seg().data = nullptr;
  qvpipe_output_os_t no_data{};
  no_data.mask = &frame.seg();
  EXPECT_EQ(fuse_->ParkFuseOSProcess(&no_data), -15);
  EXPECT_TRUE(HasCheck("NULL != os_input->mask->data"));
  qvpipe_output_os_t no_mask{};
  EXPECT_EQ(fuse_->ParkFuseOSProcess(&no_mask), -15);
  EXPECT_TRUE(HasCheck("NULL != os_input->mask"));
}

}  // namespace
}  // namespace park_fuse_test
