// The X-ray bag cutter: its record, the streams and views of a picture
// time, the picture checks, the tracking attributes, the detection regions
// in belt coordinates, the objects and their ids, the suppression of bags
// already reported, the side view and the control commands.
#include <algorithm>
#include <stdexcept>

#include "platform_sim/sim_control.h"
#include "xray_cutbag_fixture.h"

namespace subfunc_test {
namespace {

using subfunc_xray::SubfuncXrayCutbag;
using subfunc_xray::XrayCutRect;
using subfunc_xray::XrayRegion;
using subfunc_xray::XrayTrackInfo;

// Regions are set in units of 1/1024 of the picture, so at this width one unit is 1.25 pixels: 512
// becomes x 640, 400 becomes 500 and 100 becomes 125.
constexpr int32_t kBeltWidth = 1280;
constexpr int32_t kBeltHeight = 480;

// A belt with one bag at x 300..500, y 100..300.
qv_test::XrayBagBelt OneBagBelt() {
  // The belt is twice as wide as a picture, which shows a window of it. A window starting at -40
  // shows the bag 40 pixels further right, at 340 to 540.
  qv_test::XrayBagBelt belt(2 * kBeltWidth, kBeltHeight);
  belt.AddBag({300, 100, 500, 300, 60});
  return belt;
}

// An even grey of 230 has no bag in it, so tests use it where only the checks, the regions or the
// settings matter.
std::shared_ptr<qvvis_pic_v2_t> BlankPicture(int32_t width, int32_t height, int32_t camera = 0) {
  return qv_test::XrayGreyPicture(
      width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height, 230), 0, camera);
}

TEST_F(XrayCutbagTest, RegisteredCutterMakesZeroedRecordsOfFiftyObjects) {
  ASSERT_NE(Make(), nullptr);
  const qvpipe_output_od_t* record = records_[0];
  EXPECT_EQ(record->service_type, 53);
  EXPECT_EQ(record->num, 0);
  ASSERT_NE(record->objects, nullptr);
  const auto* bytes = reinterpret_cast<const uint8_t*>(record->objects);
  // Counting the zero bytes and comparing with the full size proves that every byte of the 50
  // objects is zero, padding included.
  EXPECT_EQ(std::count(bytes, bytes + 50 * sizeof(qvpipe_od_object_t), 0),
            static_cast<std::ptrdiff_t>(50 * sizeof(qvpipe_od_object_t)));
  EXPECT_GT(LiveBlocksOf("xray_cutbag"), 0);
  EXPECT_EQ(cutbag_->ReleaseOutputMem(nullptr), 0);
}

// Each case passes its own maps straight to the cutter and compares both the result and the
// complete list of log lines, so an additional or reordered message fails too. The level is set to
// warning to keep the info lines out of that list.
TEST_F(XrayCutbagTest, StreamsViewsAndOutputsAreChecked) {
  ASSERT_NE(Make(), nullptr);
  SetLevel(ALG_LOG_WARNING);
  const auto main = BlankPicture(256, 128);
  const auto side = BlankPicture(256, 128, 1);
  struct Case {
    const char* name;
    std::vector<qvpipe::OperatorDataMap> inputs;
    std::vector<qvpipe::OperatorDataMap> outputs;
    int result;
    std::vector<LogLine> lines;
  };
  const qvpipe::OperatorDataMap main_in = {{"src.frame", main}};
  const qvpipe::OperatorDataMap side_in = {{"src.frame", side}};
  const qvpipe::OperatorDataMap out0 = outputs_[0];
  const qvpipe::OperatorDataMap out1 = outputs_[1];
  // Both bad outputs carry the valid record of view 0, so the key is the one thing that can make
  // them fail.
  qvpipe::OperatorDataMap wrong_out = {{"cut.oc_out", out0.begin()->second}};
  qvpipe::OperatorDataMap no_dot_out = {{"od_out", out0.begin()->second}};
  // Inputs are treated more mildly than outputs. A bad input key or a third view gives a warning
  // and result 0 as long as the main picture is found, while a view without a usable od_out fails
  // with -2. The main picture is known by its camera number and not by its position: the side
  // picture alone in view 0 counts as no main picture, and a picture of camera 2 does not hide the
  // main one under another key.
  const Case cases[] = {
      {"one view", {main_in}, {out0}, 0, {}},
      {"two views", {main_in, side_in}, {out0, out1}, 0, {}},
      {"three views warn",
       {main_in, side_in, main_in},
       {out0, out1, out0},
       0,
       {{"Warning", "view_num [3] not support.\n"}}},
      {"input key without a dot",
       {{{"frame", main}, {"src.frame", main}}},
       {out0},
       0,
       {{"Warning", "input_type_name [frame] format wrong.\n"}}},
      {"other output stream",
       {main_in},
       {wrong_out},
       -2,
       {{"Error", "output_type_name [cut.oc_out] not supported\n"}}},
      {"output key without a dot",
       {main_in},
       {no_dot_out},
       -2,
       {{"Warning", "output_type_name [od_out] format wrong.\n"},
        {"Error", "SubfuncXrayCutbag :: no od_out output for view 0\n"}}},
      {"fewer outputs than views",
       {main_in, side_in},
       {out0},
       -2,
       {{"Error", "SubfuncXrayCutbag :: no od_out output for view 1\n"}}},
      {"no main picture",
       {side_in},
       {out0},
       -2,
       {{"Error", "SubfuncXrayCutbag :: no main view picture or output\n"}}},
      {"camera 2 ignored",
       {{{"src.frame", BlankPicture(256, 128, 2)}, {"other.frame", main}}},
       {out0},
       0,
       {{"Warning", "SubfuncXrayCutbag :: picture of camera 2 skipped\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    // A copy, so that nothing done to the outputs during the run can change the table.
    std::vector<qvpipe::OperatorDataMap> outputs = c.outputs;
    EXPECT_EQ(cutbag_->Run(c.inputs, outputs), c.result);
    EXPECT_EQ(Lines(), c.lines);
  }
}

// Both sides must be above 64 and at most 4096, so 65 and 4096 pass while 64 and 4097 fail. A
// stride below the width and a missing plane are refused with the same result and the same
// message, which names the view.
TEST_F(XrayCutbagTest, PicturesOutsideTheLimitsFailWithMinusFour) {
  ASSERT_NE(Make(), nullptr);
  struct Case {
    int32_t width;
    int32_t height;
    int32_t stride;
    bool plane;
    int view;
    int result;
  };
  // The columns are width, height, stride, plane present, view and result. Stride 0 stands for
  // rows without padding, which is why the missing-plane cases still get a valid stride and fail
  // for the plane alone.
  const Case cases[] = {
      {64, 100, 0, true, 0, -4},   {65, 65, 0, true, 0, 0},     {4097, 100, 0, true, 0, -4},
      {100, 4096, 0, true, 0, 0},  {100, 4097, 0, true, 0, -4}, {100, 100, 99, true, 0, -4},
      {100, 100, 0, false, 0, -4}, {100, 100, 128, true, 0, 0}, {64, 100, 0, true, 1, -4},
      {100, 100, 0, false, 1, -4}, {100, 100, 99, true, 1, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.width << "x" << c.height << " stride " << c.stride << " view " << c.view);
    const int32_t stride = c.stride != 0 ? c.stride : c.width;
    std::vector<uint8_t> plane;
    // The plane has room for the larger of stride and width. With width 100 and stride 99 there
    // are still 100 bytes for each row, so the case tests the check and not a short buffer.
    if (c.plane) plane.assign(static_cast<size_t>(std::max(stride, c.width)) * c.height, 230);
    auto bad = qv_test::XrayGreyPicture(c.width, c.height, plane, stride, c.view);
    // Set again after the picture is made, so the cutter sees exactly the stride of the table.
    bad->stride = stride;
    log_.Clear();
    // For view 1 the main picture is good, which shows that a bad side picture alone fails the
    // whole run.
    const int result = c.view == 0 ? Run(bad) : Run(BlankPicture(128, 128), bad);
    EXPECT_EQ(result, c.result);
    if (c.result != 0) {
      EXPECT_EQ(Lines(),
                (std::vector<LogLine>{
                    {"Error", c.view == 0 ? "ERROR :: veiw-0 IMAGE_LEN OUT OF (64,4096)\n"
                                          : "ERROR :: veiw-1 IMAGE_LEN OUT OF (64,4096)\n"}}));
    }
  }
}

// Every view moves by the main view's offset and restarts on its flag; the
// side view's flag and offset are its own, for the host.
TEST_F(XrayCutbagTest, FlagAndOffsetsComeFromTheMainView) {
  ASSERT_NE(Make(), nullptr);
  const auto main = BlankPicture(256, 128);
  const auto side = BlankPicture(256, 128, 1);
  // A null track leaves that view without a tracking record, which is a different case from a
  // record with offset 0. Successive calls share the cutter, so the offsets below add up.
  const auto run = [&](std::shared_ptr<void> track0, std::shared_ptr<void> track1) {
    qv_test::LoaderInput view0;
    view0.Put("frame", main, "src");
    if (track0 != nullptr) view0.Put("oc_out", track0, "track");
    qv_test::LoaderInput view1;
    view1.Put("frame", side, "src");
    if (track1 != nullptr) view1.Put("oc_out", track1, "track");
    return cutbag_->Run({view0.map(), view1.map()}, outputs_);
  };
  // The views disagree on purpose: 7 in the result can come from the main view alone, not from the
  // side view's 100.
  ASSERT_EQ(run(qv_test::XrayTrackOutRecord(0, 7.0f), qv_test::XrayTrackOutRecord(0, 100.0f)), 0);
  EXPECT_FLOAT_EQ(cutbag_->scaling().offset_x, 7.0f);
  ASSERT_EQ(run(qv_test::XrayTrackOutRecord(0, 5.0f), nullptr), 0);
  // Offsets are summed from picture to picture: 7 + 5 = 12, and 17 after the next one.
  EXPECT_FLOAT_EQ(cutbag_->scaling().offset_x, 12.0f);
  // The side view's flag alone restarts nothing.
  ASSERT_EQ(run(qv_test::XrayTrackOutRecord(0, 5.0f), qv_test::XrayTrackOutRecord(1, 0.0f)), 0);
  EXPECT_FLOAT_EQ(cutbag_->scaling().offset_x, 17.0f);
  ASSERT_EQ(run(qv_test::XrayTrackOutRecord(1, 5.0f), qv_test::XrayTrackOutRecord(0, 5.0f)), 0);
  // A flag on the main view sets the sum to 0 and drops the offset that came with it; otherwise
  // this would be 22 or 5.
  EXPECT_FLOAT_EQ(cutbag_->scaling().offset_x, 0.0f);
  // No tracking record: offset 0.
  ASSERT_EQ(run(nullptr, nullptr), 0);
  EXPECT_FLOAT_EQ(cutbag_->scaling().offset_x, 0.0f);
  // The offsets so far were zero or positive and the direction is -1. A negative offset turns it
  // to 1, and an offset of 0 afterwards keeps it there, so a stopped belt does not lose its
  // direction.
  EXPECT_EQ(cutbag_->direction(), -1);
  ASSERT_EQ(run(qv_test::XrayTrackOutRecord(0, -3.0f), nullptr), 0);
  EXPECT_EQ(cutbag_->direction(), 1);
  ASSERT_EQ(run(qv_test::XrayTrackOutRecord(0, 0.0f), nullptr), 0);
  EXPECT_EQ(cutbag_->direction(), 1);
}

// The covered range is kept in belt coordinates and moved by the offset before it is taken out of
// the ROI. For the range -500 to 600 with offset 100, the covered part is -400 to 700, which
// leaves 700 to 1279. A range in the middle leaves two regions, and one across the whole ROI
// leaves none.
TEST_F(XrayCutbagTest, DetectionRegionsAreThePartsOfTheRoiNotYetCovered) {
  ASSERT_NE(Make(), nullptr);
  struct Case {
    // lo, hi and their values afterwards are belt coordinates, while regions holds x pairs of the
    // picture. An unusual track is expected to clear the range to 0, 0 and to return the whole
    // ROI.
    const char* name;
    float lo;
    float hi;
    float offset_x;
    int32_t unusual;
    std::vector<std::pair<int32_t, int32_t>> regions;
    float lo_after;
    float hi_after;
  };
  const Case cases[] = {
      {"nothing covered", 0, 0, 0, 0, {{0, 1279}}, 0, 0},
      {"unusual track", 200, 800, 50, 1, {{0, 1279}}, 0, 0},
      {"middle covered", 200, 800, 0, 0, {{0, 200}, {800, 1279}}, 200, 800},
      {"left part covered", -500, 600, 100, 0, {{700, 1279}}, -500, 600},
      {"right part covered", 900, 3000, 0, 0, {{0, 900}}, 900, 3000},
      {"all covered", -100, 2000, 0, 0, {}, -100, 2000},
      // A range left of the ROI is stretched up to its left end.
      {"range left of the roi", -900, -600, 0, 0, {{0, 1279}}, -900, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cutbag_->set_pixel_roi(0, {0, 10, 1279, 469});
    cutbag_->set_landmark_range(c.lo, c.hi);
    cutbag_->set_scaling({1.0f, c.offset_x, 0.0f});
    ASSERT_EQ(cutbag_->getDetectRegion(0, XrayTrackInfo{c.unusual, 0, 0, 1}), 0);
    std::vector<std::pair<int32_t, int32_t>> got;
    for (int32_t r = 0; r < cutbag_->region_count(); ++r) {
      got.emplace_back(cutbag_->region(r).x0, cutbag_->region(r).x1);
      // The ROI is divided along x alone, so each region keeps its full rows, 10 to 469.
      EXPECT_EQ(cutbag_->region(r).y0, 10);
      EXPECT_EQ(cutbag_->region(r).y1, 469);
    }
    EXPECT_EQ(got, c.regions);
    EXPECT_FLOAT_EQ(cutbag_->landmark_lo(), c.lo_after);
    EXPECT_FLOAT_EQ(cutbag_->landmark_hi(), c.hi_after);
  }
}

// Boxes of the main view's work become objects.
TEST_F(XrayCutbagTest, BoxesBecomeObjectsAboveTheMinimumAreaUpToFifty) {
  ASSERT_NE(Make(), nullptr);
  // The ROI starts at 100 and not at 0, so the edge cases measure the distance to the ROI and not
  // to the picture.
  cutbag_->set_pixel_roi(0, {100, 0, 1100, 479});
  struct Case {
    const char* name;
    std::vector<XrayCutRect> boxes;
    std::vector<int32_t> types;
    std::vector<int32_t> ids;
  };
  // The area is width times height from plain differences: 14 x 16 = 224 is dropped and 15 x 15 =
  // 225 is kept. A box at most 2 pixels from an ROI end becomes an edge bag, type 4384 with id 0;
  // others get type 4368 and the next id. The cases share the cutter, so their order matters: the
  // edge bag between ids 1 and 2 uses up no id.
  const Case cases[] = {
      {"area 224 dropped", {{200, 0, 214, 16}}, {}, {}},
      {"area 225 kept", {{200, 0, 215, 15}}, {4368}, {1}},
      {"within 2 of the left edge", {{102, 0, 300, 100}}, {4384}, {0}},
      {"3 from the left edge", {{103, 0, 300, 100}}, {4368}, {2}},
      {"within 2 of the right edge", {{500, 0, 1098, 100}}, {4384}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The boxes are written into the work directly, so this tests the step from boxes to objects
    // without any detection.
    subfunc_xray::XrayCutbagWork& work = cutbag_->work(0);
    for (size_t b = 0; b < c.boxes.size(); ++b) {
      work.boxes[b] = c.boxes[b];
      work.box_force[b] = 1;
    }
    work.box_count = static_cast<int32_t>(c.boxes.size());
    records_[0]->num = 0;
    cutbag_->fillBagObjects(records_[0]);
    std::vector<int32_t> types;
    std::vector<int32_t> ids;
    for (const CutbagObject& o : Objects(0)) {
      types.push_back(o.type);
      ids.push_back(o.id);
      EXPECT_EQ(o.force, 1);
    }
    EXPECT_EQ(types, c.types);
    EXPECT_EQ(ids, c.ids);
  }
  subfunc_xray::XrayCutbagWork& work = cutbag_->work(0);
  // Each box has an area of 5 x 100 = 500 and the last ends at 795, far from the ROI's end at
  // 1100. Neither the area nor the edge rule changes the count, so the limit of 50 alone does.
  for (int32_t b = 0; b < 60; ++b) {
    const int16_t x = static_cast<int16_t>(200 + 10 * b);
    work.boxes[b] = {x, 0, static_cast<int16_t>(x + 5), 100};
  }
  work.box_count = 60;
  records_[0]->num = 0;
  cutbag_->fillBagObjects(records_[0]);
  EXPECT_EQ(records_[0]->num, 50);
  // The first 50 boxes are kept in their order: 200 + 10 * 49 = 690.
  EXPECT_EQ(records_[0]->objects[49].rect.left, 690);
}

// The limit is a distance below 5: 104 - 100 = 4 makes an edge bag and 105 does not, and likewise
// 1096 and 1095 at the right end. This is wider than the 2 pixels used when boxes become objects.
TEST_F(XrayCutbagTest, BagsWithinFivePixelsOfTheRoiEdgesAreEdgeBags) {
  ASSERT_NE(Make(), nullptr);
  cutbag_->set_pixel_roi(0, {100, 0, 1100, 479});
  const std::vector<qvpipe_rect_s16_t> rects = {
      {104, 0, 300, 50}, {105, 0, 300, 50}, {500, 0, 1096, 50}, {500, 0, 1095, 50}};
  records_[0]->num = static_cast<int32_t>(rects.size());
  for (size_t i = 0; i < rects.size(); ++i) {
    records_[0]->objects[i].rect = rects[i];
    // Type 4352 and id 77 are values that no expected result has, so each object shows that both
    // fields were rewritten, also the id of an edge bag, which must become 0.
    records_[0]->objects[i].sub_type = 4352;
    records_[0]->objects[i].detect_id = 77;
  }
  cutbag_->classifyBagEdges(records_[0]);
  const std::vector<CutbagObject> objects = Objects(0);
  EXPECT_EQ(objects[0].type, 4384);
  EXPECT_EQ(objects[0].id, 0);
  EXPECT_EQ(objects[1].type, 4368);
  EXPECT_EQ(objects[1].id, 1);
  EXPECT_EQ(objects[2].type, 4384);
  EXPECT_EQ(objects[3].type, 4368);
  EXPECT_EQ(objects[3].id, 2);
  // The last id given out: the two complete bags took 1 and 2, and the edge bags took none.
  EXPECT_EQ(cutbag_->bag_id(), 2);
}

TEST_F(XrayCutbagTest, ThirtySixStillPicturesCompleteTheEdgeBags) {
  ASSERT_NE(Make(), nullptr);
  // The bag is put back as an edge bag before each call, since a promotion rewrites its type and
  // id. This stands for a detector that finds the same bag in every picture.
  const auto edge_bag = [this]() {
    records_[0]->num = 1;
    records_[0]->objects[0].sub_type = 4384;
    records_[0]->objects[0].detect_id = 0;
  };
  const XrayTrackInfo still{0, 0, 0, 1};
  // The track is repeated the given number of times, and type_after is expected at the last
  // repetition; until then the bag must stay 4384. After the unusual flag, 35 still pictures are
  // one too few and the next one, the 36th, completes the bag. The count then starts over, so the
  // second promotion needs 36 pictures again.
  struct Step {
    XrayTrackInfo track;
    int repeat;
    int32_t type_after;
  };
  // Movement and an unusual flag restart the count.
  const Step steps[] = {
      {still, 20, 4384}, {{0, 4.0f, 0, 1}, 1, 4384}, {still, 35, 4384}, {{1, 0, 0, 1}, 1, 4384},
      {still, 35, 4384}, {still, 1, 4368},           {still, 35, 4384}, {still, 1, 4368},
  };
  int32_t ids = 0;
  for (const Step& step : steps) {
    for (int i = 0; i < step.repeat; ++i) {
      edge_bag();
      cutbag_->promoteStillBags(records_[0], step.track);
      ASSERT_EQ(records_[0]->objects[0].sub_type, i + 1 == step.repeat ? step.type_after : 4384);
    }
    if (step.type_after == 4368) {
      EXPECT_EQ(records_[0]->objects[0].detect_id, ++ids);
      // The count is visible both in the cutter and through XrayCutbagStillCounter(), and a
      // promotion must bring both back to 0.
      EXPECT_EQ(cutbag_->still_count(), 0);
      EXPECT_EQ(subfunc_xray::XrayCutbagStillCounter().load(), 0);
    }
  }
  EXPECT_EQ(cutbag_->bag_id(), 2);
}

// Complete bags widen the covered range, while edge bags hold it back so that their part of the
// belt is examined again. The bag's ends are converted to belt coordinates by subtracting the
// offset: 500 to 700 with offset 50 is 450 to 650.
TEST_F(XrayCutbagTest, RegionInfoMovesTheRangeFromCompleteAndEdgeBags) {
  ASSERT_NE(Make(), nullptr);
  cutbag_->set_pixel_roi(0, {0, 0, 1279, 479});
  struct Case {
    const char* name;
    std::vector<std::pair<qvpipe_rect_s16_t, int32_t>> objects;
    int32_t unusual;
    float offset_x;
    float lo;
    float hi;
    float lo_after;
    float hi_after;
  };
  // A left edge bag raises lo to its right end, and if that passes hi, hi becomes lo + 1 so that
  // the range stays in order: 900 and 901. A right edge bag lowers hi to its left end but does not
  // raise it, so 800 stays 800 with a bag at 900. After an unusual track the old range no longer
  // counts, and hi becomes 900. Without objects the range is unchanged, even after an unusual
  // track.
  const Case cases[] = {
      {"complete bags widen",
       {{{100, 0, 300, 9}, 4368}, {{500, 0, 700, 9}, 4368}},
       0,
       0,
       200,
       400,
       100,
       700},
      {"complete bags after an unusual track", {{{500, 0, 700, 9}, 4368}}, 1, 0, 0, 2000, 500, 700},
      {"through the belt offset", {{{500, 0, 700, 9}, 4368}}, 0, 50, 600, 600, 450, 650},
      {"left edge bag raises lo", {{{2, 0, 400, 9}, 4384}}, 0, 0, 100, 800, 400, 800},
      {"left edge bag beyond hi", {{{2, 0, 900, 9}, 4384}}, 0, 0, 100, 800, 900, 901},
      {"right edge bag lowers hi", {{{900, 0, 1277, 9}, 4384}}, 0, 0, 100, 1200, 100, 900},
      {"right edge bag above hi", {{{900, 0, 1277, 9}, 4384}}, 0, 0, 100, 800, 100, 800},
      {"right edge bag after an unusual track",
       {{{900, 0, 1277, 9}, 4384}},
       1,
       0,
       100,
       800,
       100,
       900},
      {"edge bag away from the edges", {{{300, 0, 600, 9}, 4384}}, 0, 0, 100, 800, 100, 800},
      {"no objects", {}, 1, 0, 100, 800, 100, 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    records_[0]->num = 0;
    for (const auto& object : c.objects) {
      records_[0]->objects[records_[0]->num].rect = object.first;
      // The count is raised here, after the rect was written, so both fields go to the same
      // object.
      records_[0]->objects[records_[0]->num++].sub_type = object.second;
    }
    cutbag_->set_scaling({1.0f, c.offset_x, 0.0f});
    cutbag_->set_landmark_range(c.lo, c.hi);
    EXPECT_EQ(cutbag_->updateRegionInfo(records_[0], XrayTrackInfo{c.unusual, 0, 0, 1}), 0);
    EXPECT_FLOAT_EQ(cutbag_->landmark_lo(), c.lo_after);
    EXPECT_FLOAT_EQ(cutbag_->landmark_hi(), c.hi_after);
  }
}

TEST_F(XrayCutbagTest, BagsAlreadyReportedAreRemoved) {
  ASSERT_NE(Make(), nullptr);
  cutbag_->set_pixel_roi(0, {0, 0, 1279, 479});
  cutbag_->set_scaling({1.0f, 0.0f, 0.0f});
  // An empty range covers nothing, so the first comparison uses the objects unclipped.
  cutbag_->set_landmark_range(0, 0);
  const auto objects = [this](const std::vector<qvpipe_rect_s16_t>& rects) {
    records_[0]->num = 0;
    for (const qvpipe_rect_s16_t& rect : rects) {
      qvpipe_od_object_t& object = records_[0]->objects[records_[0]->num++];
      object.rect = rect;
      object.sub_type = 4368;
      object.dup_mark = 0;
    }
  };
  // History [100, 300] moves 20 to [120, 320]: the object there is
  // removed, the other one stays (and reaches outside the covered range,
  // so it joins the history).
  cutbag_->add_history({100, 50, 300, 250});
  // Moved by 20 it lies at 1285 to 1295, beyond the ROI's end at 1279.
  cutbag_->add_history({1265, 50, 1275, 250});
  objects({{122, 50, 318, 250}, {600, 50, 800, 250}});
  cutbag_->removeReportedBags(records_[0], XrayTrackInfo{0, 20.0f, 0, 1});
  ASSERT_EQ(records_[0]->num, 1);
  EXPECT_EQ(records_[0]->objects[0].rect.left, 600);
  // The second history entry left the ROI.
  ASSERT_EQ(cutbag_->history_count(), 2);
  // The matched entry takes the place where the bag was seen, 122 to 318, instead of the predicted
  // 120 to 320, so small errors of the offset do not add up over many pictures.
  EXPECT_EQ(cutbag_->history(0), (XrayCutRect{122, 50, 318, 250}));
  EXPECT_EQ(cutbag_->history(1), (XrayCutRect{600, 50, 800, 250}));

  // The covered range clips the object before the comparison: [600, 900]
  // clipped at X(hi) = 700 matches a history bag at [700, 900].
  cutbag_->set_landmark_range(0, 700);
  objects({{600, 50, 900, 250}});
  cutbag_->add_history({700, 50, 900, 250});
  cutbag_->removeReportedBags(records_[0], XrayTrackInfo{0, 0.0f, 0, 1});
  EXPECT_EQ(records_[0]->num, 0);

  // An unusual track empties the history.
  objects({{122, 50, 318, 250}});
  // This object was matched in the first call and is in the history from then on. It stays now
  // because the flag clears the history before the comparison.
  cutbag_->removeReportedBags(records_[0], XrayTrackInfo{1, 0.0f, 0, 1});
  EXPECT_EQ(records_[0]->num, 1);
}

TEST_F(XrayCutbagTest, HistoryHoldsAThousandBags) {
  ASSERT_NE(Make(), nullptr);
  SetLevel(ALG_LOG_WARNING);
  // All the bags are equal and 1000 are still counted, so add_history does not merge duplicates.
  // The one beyond the limit is dropped with a warning.
  for (int i = 0; i < 1001; ++i) cutbag_->add_history({10, 10, 20, 20});
  EXPECT_EQ(cutbag_->history_count(), 1000);
  EXPECT_EQ(
      Lines(),
      (std::vector<LogLine>{{"Warning", "xray cutbag: history holds 1000 bags, bag not kept\n"}}));
}

// Runs the whole path from a picture to its objects three times on one cutter, so each run depends
// on the range, history and ids left by the one before. The tolerances are there because detected
// edges need not match the drawn ones to the pixel.
TEST_F(XrayCutbagTest, BeltBagIsReportedOnceWithAnId) {
  ASSERT_NE(Make(), nullptr);
  const qv_test::XrayBagBelt belt = OneBagBelt();
  ASSERT_EQ(Run(belt.Picture(0, kBeltWidth)), 0);
  std::vector<CutbagObject> objects = Objects(0);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].type, 4368);
  EXPECT_EQ(objects[0].id, 1);
  EXPECT_EQ(objects[0].force, 0);
  EXPECT_NEAR(objects[0].rect.left, 300, 10);
  EXPECT_NEAR(objects[0].rect.right, 500, 10);
  EXPECT_NEAR(objects[0].rect.top, 100, 10);
  EXPECT_NEAR(objects[0].rect.bottom, 300, 10);
  // The belt moves 40 to the right: the bag lies in the covered range.
  ASSERT_EQ(Run(belt.Picture(-40, kBeltWidth), nullptr, 0, 40.0f), 0);
  EXPECT_EQ(cutbag_->region_count(), 2);
  EXPECT_TRUE(Objects(0).empty());
  // After an unusual track the whole ROI is examined again: a new id.
  ASSERT_EQ(Run(belt.Picture(-80, kBeltWidth), nullptr, 1, 40.0f), 0);
  objects = Objects(0);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].id, 2);
  // The window now starts at -80, so the bag's left end is at 300 + 80 = 380.
  EXPECT_NEAR(objects[0].rect.left, 380, 14);
}

TEST_F(XrayCutbagTest, EdgeBagOfAStillBeltIsCompletedAfterThirtySixPictures) {
  ASSERT_NE(Make(), nullptr);
  qv_test::XrayBagBelt belt(kBeltWidth, 240);
  // The bag starts at x 0 and so touches the ROI's left end, which makes it an edge bag. It must
  // be reported in each of the 36 pictures, since an incomplete bag does not count as covered.
  belt.AddBag({0, 50, 200, 200, 60});
  for (int picture = 1; picture <= 36; ++picture) {
    SCOPED_TRACE(picture);
    ASSERT_EQ(Run(belt.Picture(0, 640)), 0);
    const std::vector<CutbagObject> objects = Objects(0);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].type, picture < 36 ? 4384 : 4368);
    EXPECT_EQ(objects[0].id, picture < 36 ? 0 : 1);
  }
}

// The side view takes left, right, type, id and force from the main view's objects and finds top
// and bottom in its own picture. The side bag is drawn at other rows, 200 to 400, so rows copied
// from the main view would be noticed.
TEST_F(XrayCutbagTest, SideViewTakesTheBagsWithTheirVerticalExtent) {
  ASSERT_NE(Make(), nullptr);
  const qv_test::XrayBagBelt belt = OneBagBelt();
  qv_test::XrayBagBelt side_belt(kBeltWidth, kBeltHeight);
  side_belt.AddBag({300, 200, 500, 400, 60});
  ASSERT_EQ(Run(belt.Picture(0, kBeltWidth), side_belt.Picture(0, kBeltWidth, 1)), 0);
  const std::vector<CutbagObject> main = Objects(0);
  std::vector<CutbagObject> side = Objects(1);
  ASSERT_EQ(main.size(), 1u);
  ASSERT_EQ(side.size(), 1u);
  EXPECT_EQ(side[0].rect.left, main[0].rect.left);
  EXPECT_EQ(side[0].rect.right, main[0].rect.right);
  EXPECT_NEAR(side[0].rect.top, 200, 10);
  EXPECT_NEAR(side[0].rect.bottom, 400, 10);
  EXPECT_EQ(side[0].type, main[0].type);
  EXPECT_EQ(side[0].id, main[0].id);
  EXPECT_EQ(side[0].force, main[0].force);

  // Side ROI x 0..500 (400/1024 of 1280), y from 240: moved bags are
  // clamped to it; without material there the ROI's rows stay.
  ASSERT_EQ(Update(1, 0, 512, 400, 1023), 0);
  // The flag is set to 1 because the belt stands still and the bag was already reported: without
  // it the main view would have no object to hand to the side view.
  ASSERT_EQ(Run(belt.Picture(0, kBeltWidth), BlankPicture(kBeltWidth, kBeltHeight, 1), 1), 0);
  side = Objects(1);
  ASSERT_EQ(side.size(), 1u);
  EXPECT_EQ(side[0].rect.left, Objects(0)[0].rect.left);
  EXPECT_EQ(side[0].rect.right, 500);
  EXPECT_EQ(side[0].rect.top, 240);
  EXPECT_EQ(side[0].rect.bottom, 479);

  // A side ROI starting at 125 moves the bags by 125.
  ASSERT_EQ(Update(1, 100, 0, 1023, 1023), 0);
  ASSERT_EQ(Run(belt.Picture(0, kBeltWidth), BlankPicture(kBeltWidth, kBeltHeight, 1), 1), 0);
  side = Objects(1);
  ASSERT_EQ(side.size(), 1u);
  EXPECT_EQ(side[0].rect.left, Objects(0)[0].rect.left + 125);
  EXPECT_EQ(side[0].rect.right, Objects(0)[0].rect.right + 125);
}

TEST_F(XrayCutbagTest, RegionUpdatesAreStoredPerCamera) {
  ASSERT_NE(Make(), nullptr);
  SetLevel(ALG_LOG_WARNING);
  // Updates for cameras 2 and -1 return 0 but change no region; the regions of both cameras are
  // compared below to show it.
  EXPECT_EQ(Update(2, 10, 20, 30, 40), 0);
  EXPECT_EQ(Messages("camera id"),
            std::vector<std::string>{"camera id 2 out of max camera num 2! skip!\n"});
  EXPECT_EQ(cutbag_->roi(0), (XrayCutRect{0, 0, 1023, 1023}));
  EXPECT_EQ(cutbag_->roi(1), (XrayCutRect{0, 0, 1023, 1023}));
  EXPECT_EQ(Update(-1, 10, 20, 30, 40), 0);
  EXPECT_EQ(Update(1, 10, 20, 1000, 900), 0);
  EXPECT_EQ(cutbag_->roi(0), (XrayCutRect{0, 0, 1023, 1023}));
  EXPECT_EQ(cutbag_->roi(1), (XrayCutRect{10, 20, 1000, 900}));
  EXPECT_EQ(Update(0, 512, 0, 1023, 512), 0);
  EXPECT_EQ(cutbag_->roi(0), (XrayCutRect{512, 0, 1023, 512}));
  ASSERT_EQ(Run(BlankPicture(1280, 480)), 0);
  // Units are scaled to the picture when it is run: 512 * 1280 / 1024 = 640, and 512 * 480 / 1024
  // = 240 for the lower end.
  EXPECT_EQ(cutbag_->pixel_roi(0).x0, 640);
  EXPECT_EQ(cutbag_->pixel_roi(0).y1, 240);
  // Units beyond the picture stay inside it.
  EXPECT_EQ(Update(0, -50, 0, 2000, 30000), 0);
  ASSERT_EQ(Run(BlankPicture(1280, 480)), 0);
  // The negative unit becomes 0, and the ones that are too large end at the last column and row,
  // 1279 and 479.
  EXPECT_EQ(cutbag_->pixel_roi(0).x0, 0);
  EXPECT_EQ(cutbag_->pixel_roi(0).x1, 1279);
  EXPECT_EQ(cutbag_->pixel_roi(0).y1, 479);
}

TEST_F(XrayCutbagTest, FullResetRestartsBeltCoordinatesAndSettingsFromTheFile) {
  ASSERT_NE(Make(), nullptr);
  WriteCfg("force_cut_ratio\n60\nbg_thresh\n100\n");
  testing::internal::CaptureStdout();
  ASSERT_EQ(cutbag_->Control(15, nullptr), 0);
  // The second file leaves out force_cut_ratio, so 60 can come only from the first read.
  WriteCfg("bg_thresh\n90\n");
  ASSERT_EQ(cutbag_->Control(4009, nullptr), 0);
  testing::internal::GetCapturedStdout();
  // A missing key keeps the last value.
  EXPECT_EQ(cutbag_->settings().force_cut_ratio, 60);
  EXPECT_EQ(cutbag_->settings().bg_thresh, 90);
  // Range, offset and history are filled by hand so that the reset has something to clear.
  cutbag_->set_landmark_range(-10, 500);
  cutbag_->set_scaling({1.0f, 33.0f, 0.0f});
  cutbag_->add_history({1, 1, 20, 20});
  testing::internal::CaptureStdout();
  ASSERT_EQ(Update(0, 0, 0, 1023, 1023, 0xffff), 0);
  testing::internal::GetCapturedStdout();
  // Unlike a control command, the full reset returns to the defaults before it reads the file. The
  // missing force_cut_ratio therefore goes back to 0, while bg_thresh is read again as 90.
  EXPECT_EQ(cutbag_->settings().force_cut_ratio, 0);
  EXPECT_EQ(cutbag_->settings().bg_thresh, 90);
  EXPECT_FLOAT_EQ(cutbag_->landmark_lo(), 0);
  EXPECT_FLOAT_EQ(cutbag_->landmark_hi(), 0);
  EXPECT_FLOAT_EQ(cutbag_->scaling().offset_x, 0);
  EXPECT_EQ(cutbag_->history_count(), 0);
  // Another reset word changes only the region.
  cutbag_->set_landmark_range(-10, 500);
  ASSERT_EQ(Update(0, 0, 0, 1023, 1023, 0xfffe), 0);
  EXPECT_FLOAT_EQ(cutbag_->landmark_hi(), 500);
}

TEST_F(XrayCutbagTest, EveryCommandAppliesCameraZerosKeysAndPrintsThem) {
  ASSERT_NE(Make(), nullptr);
  SetLevel(ALG_LOG_INFO);
  WriteCfg(
      "daley_length\n500\nfeature_thresh\n12\nforce_cut_ratio\n30\nbg_thresh\n150\n"
      "dark_thresh\n100\n");
  // A second camera's file with another value, 77: the result must still be the 30 of camera 0.
  dir_.Write("1-alg.cfg", "force_cut_ratio\n77\n");
  testing::internal::CaptureStdout();
  ASSERT_EQ(cutbag_->Control(15, nullptr), 0);
  // The lines come in a fixed order and not in that of the file. bg_thresh and dark_thresh are
  // applied as well but not printed.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "xray_debug QVIVS_ALG_Xray_CutBag_Control force_cut_ratio 30 \n"
            "xray_debug QVIVS_ALG_Xray_CutBag_Control feature_thresh 12 \n"
            "xray_debug QVIVS_ALG_Xray_CutBag_Control daley_length 500 \n");
  EXPECT_EQ(Lines(),
            (std::vector<LogLine>{{"Info", "SubfuncXrayCutbag::Control = start\n"},
                                  {"Info", "SubfuncXrayCutbag::xrayCutbagUpdateVideo = start\n"},
                                  {"Info", "SubfuncXrayCutbag::xrayCutbagUpdateVideo = end\n"},
                                  {"Info", "SubfuncXrayCutbag::Control = end\n"}}));
  // A reference, so the checks after the next command see the new settings through it.
  const subfunc_xray::XrayCutbagSettings& settings = cutbag_->settings();
  EXPECT_EQ(settings.force_cut_ratio, 30);
  EXPECT_EQ(settings.bg_thresh, 150);
  EXPECT_EQ(settings.dark_thresh, 100);
  EXPECT_EQ(settings.daley_length, 500);
  EXPECT_EQ(cutbag_->texture_threshold(), 12);
  // The delay is checked after a picture has been run. The setting keeps its 500 while the delay
  // in use is 400.
  ASSERT_EQ(Run(BlankPicture(256, 128)), 0);
  EXPECT_EQ(cutbag_->delay(), 400);

  // -999 keeps a setting and prints nothing; feature_thresh 0 keeps the
  // texture threshold; daley_length 0 means 240.
  WriteCfg("force_cut_ratio\n-999\nfeature_thresh\n0\ndaley_length\n0\n");
  testing::internal::CaptureStdout();
  // A different command number from the first read, with the same effect: the file is read again.
  ASSERT_EQ(cutbag_->Control(77, nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "xray_debug QVIVS_ALG_Xray_CutBag_Control feature_thresh 0 \n"
            "xray_debug QVIVS_ALG_Xray_CutBag_Control daley_length 0 \n");
  EXPECT_EQ(settings.force_cut_ratio, 30);
  EXPECT_EQ(cutbag_->texture_threshold(), 12);
  ASSERT_EQ(Run(BlankPicture(256, 128)), 0);
  EXPECT_EQ(cutbag_->delay(), 240);
}

TEST_F(XrayCutbagTest, MemoryThatCannotBeMadeFailsConstructionAndCreation) {
  // Makes the next kSysInit call fail, so the constructor gets no memory. It logs one error and
  // throws, and no object is left to destroy.
  platform_sim::fail_next(platform_sim::Call::kSysInit, 0x4321);
  EXPECT_THROW(SubfuncXrayCutbag(), std::runtime_error);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", "QVIVS_SDK_Utils_Mem_Create failed\n"}}));

  // The same failure through the C interface must come back as a nonzero result with the handle
  // still null, as an exception must not reach the caller.
  platform_sim::fail_next(platform_sim::Call::kSysInit, 0x4321);
  dir_.Write(kConfigName, ConfigNaming(kCutbagKey));
  CreateBlock block(dir_.path(), kConfigName, 2);
  void* handle = nullptr;
  EXPECT_NE(ocr_func_create(&handle, block.get()), 0);
  EXPECT_EQ(handle, nullptr);
  // The failure was set for one call, so the same block now works, which shows that the failed
  // attempt left nothing behind that prevents a new one.
  ASSERT_EQ(ocr_func_create(&handle, block.get()), 0);
  EXPECT_EQ(ocr_func_destroy(handle), 0);
}

}  // namespace
}  // namespace subfunc_test
