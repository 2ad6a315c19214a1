/*
 * Compares how different loaders turn picture streams and result records into work items. Each
 * test fills a stream map, loads it and checks rectangles, source objects, copied frames and log
 * lines. One group runs the same input through two loaders to show where their coordinates differ,
 * another merges the objects of several producers, and the last expects a single item for a whole
 * picture. Where the result depends on the map's own order, the tests work out that order instead
 * of assuming one.
 */
#include "dataloaders/dataloader_picture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control_actions/control_action_manager.h"
#include "dataloader_fixture.h"
#include "records/qvpipe_payload_records.h"

namespace {

using loader_test::Detections;
using loader_test::ExpectRectIs;
using loader_test::LoaderFixture;
using qv_test::LoaderInput;
using LogLines = std::vector<ox_test::LogLine>;

// ---- DataloaderMEDICAL against DataloaderCOMMON ----

class MedicalLoaderTest : public LoaderFixture {
 protected:
  // The base SetUp runs before Make, which prepares the loader under test. The second loader is
  // made directly, so both can be given the same input.
  void SetUp() override {
    LoaderFixture::SetUp();
    Make("DataloaderMEDICAL");
    common_ = CreateOperatorInstance<DataloaderBASE>("DataloaderCOMMON", nullptr);
    ASSERT_NE(common_, nullptr);
  }
  std::shared_ptr<DataloaderBASE> common_;
  std::shared_ptr<qvvis_pic_v2_t> picture_ = qv_test::LoaderPicture(1920, 1080, 3);
};

// Points from 0 to 1024 are scaled to the picture by the common loader, while the medical one
// keeps them as pixels. For x = 100 on a width of 1920 the common result is 100 * 1920 / 1024 =
// 187.5, and for y = 50 on a height of 1080 it is 52.734375; the rectangle drops the fraction,
// giving 187 and 52.
TEST_F(MedicalLoaderTest, RegionsAndRectanglesArePixelsUnscaledAndUnclipped) {
  struct Case {
    const char* what;
    std::function<LoaderInput()> input;
    std::vector<item_point_f_t> medical_polygon;
    std::vector<int> medical_rect;
    std::vector<item_point_f_t> common_polygon;
    // Left empty when the common loader is not to be compared for this case.
    std::vector<int> common_rect;
  };
  const auto picture = picture_;
  // Returns a builder rather than an input, so each loader gets a freshly made one. The inner
  // lambda captures by value because it runs after this call has returned.
  auto region = [picture](std::vector<qvivs_region_point_t> points) {
    return [picture, points] {
      return LoaderInput()
          .Put("frame", picture)
          .Put("frame_region", qv_test::RegionRecord({qv_test::Region(3, 0, points)}));
    };
  };
  // The medical rectangle is the bounding box of the points: (-5, 2000) and (3000, 1200) give left
  // -5, top 1200, right 3000, bottom 2000, with no clipping to 1920 by 1080. The configured
  // rectangle has no polygon, and its 512 by 512 becomes 960 by 540 only in the common loader.
  const Case cases[] = {
      {"a region",
       region({{100, 50}, {300, 50}, {300, 200}}),
       {{100, 50}, {300, 50}, {300, 200}},
       {100, 50, 300, 200},
       {{187.5f, 52.734375f}, {562.5f, 52.734375f}, {562.5f, 210.9375f}},
       {187, 52, 562, 210}},
      {"a single point",
       region({{40, 60}}),
       {{40, 60}},
       {40, 60, 40, 60},
       {{75, 63.28125f}},
       {75, 63, 75, 63}},
      {"beyond the picture",
       region({{-5, 2000}, {3000, 1200}}),
       {{-5, 2000}, {3000, 1200}},
       {-5, 1200, 3000, 2000},
       {},
       {}},
      {"a configured rectangle",
       [picture] {
         return LoaderInput()
             .Put("frame", picture)
             .Put("frame_rect", qv_test::FrameRectRecord(3, {{{0, 0}, {512, 512}}}, {7}));
       },
       {},
       {0, 0, 512, 512},
       {},
       {0, 0, 960, 540}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto medical = Load(c.input());
    ASSERT_EQ(medical.size(), 1u);
    ASSERT_EQ(medical[0].polygon.size(), c.medical_polygon.size());
    for (size_t p = 0; p < c.medical_polygon.size(); ++p) {
      EXPECT_EQ(medical[0].polygon[p].x, c.medical_polygon[p].x);
      EXPECT_EQ(medical[0].polygon[p].y, c.medical_polygon[p].y);
    }
    ExpectRectIs(medical[0], c.medical_rect[0], c.medical_rect[1], c.medical_rect[2],
                 c.medical_rect[3]);
    // The picture record must arrive byte for byte, whatever the region says.
    EXPECT_EQ(std::memcmp(&medical[0].frame, picture_.get(), sizeof(qvvis_pic_v2_t)), 0);
    if (c.common_rect.empty()) continue;
    const auto common = common_->Load(c.input().map());
    ASSERT_EQ(common.size(), 1u);
    ASSERT_EQ(common[0].polygon.size(), c.common_polygon.size());
    for (size_t p = 0; p < c.common_polygon.size(); ++p) {
      EXPECT_EQ(common[0].polygon[p].x, c.common_polygon[p].x);
      EXPECT_EQ(common[0].polygon[p].y, c.common_polygon[p].y);
    }
    ExpectRectIs(common[0], c.common_rect[0], c.common_rect[1], c.common_rect[2], c.common_rect[3]);
  }
  // A region without points still gives a record, but its rectangle is inverted: left 10000 is
  // greater than right 0. Code that uses these rectangles cannot assume left <= right.
  const auto no_points = Load(region({})());
  ASSERT_EQ(no_points.size(), 1u);
  EXPECT_TRUE(no_points[0].polygon.empty());
  ExpectRectIs(no_points[0], 10000, 10000, 0, 0);
}

TEST_F(MedicalLoaderTest, EverythingElseIsTheCommonLoaders) {
  // The panel supplies the region this time; the input holds only the frame. The result 10, 20,
  // 30, 40 shows that panel regions stay unscaled as well.
  ControlActionManager panel;
  auto regions = qv_test::RegionRecord({qv_test::Region(3, 0, {{10, 20}, {30, 40}})});
  ASSERT_EQ(panel.Set(9, regions.get()), 0);
  loader_->SetControlPanel(&panel);
  auto records = Load(LoaderInput().Put("frame", picture_));
  ASSERT_EQ(records.size(), 1u);
  ExpectRectIs(records[0], 10, 20, 30, 40);
  // The loader holds a plain pointer to a local panel, and the loader is a fixture member that
  // lives longer. Clearing it also keeps the panel's region out of the loads that follow.
  loader_->SetControlPanel(nullptr);

  // Without a frame stream the picture inside func_out is used, with an Info line; the merging
  // loader below refuses the same situation.
  records = Load(LoaderInput().Put(
      "func_out", qv_test::FuncRecord({qv_test::FuncObject({1, 2, 3, 4}, 5, 0.5f)}, picture_)));
  EXPECT_EQ(TakeLines(), (LogLines{{"Info", "no frame input, use func_out image.\n"}}));
  ASSERT_EQ(records.size(), 1u);
  ExpectRectIs(records[0], 1, 2, 3, 4);
  EXPECT_TRUE(Load(LoaderInput()).empty());
  EXPECT_EQ(TakeLines(), (LogLines{{"Warning", "no image input!\n"}}));
}

// ---- DataloaderMERGE ----

class MergeLoaderTest : public LoaderFixture {
 protected:
  void SetUp() override {
    LoaderFixture::SetUp();
    Make("DataloaderMERGE");
  }
  std::shared_ptr<qvvis_pic_v2_t> picture_ = qv_test::LoaderPicture(640, 480, 1);
};

// Detections come before the classification although "a_classifier" sorts first, so the kind of
// record decides and not the producer's name. Two and three detections plus one classified object
// make six records.
TEST_F(MergeLoaderTest, EveryProducersObjectsDetectionsFirst) {
  auto small = qv_test::OdRecord({Detections(2)});
  auto large = qv_test::OdRecord({Detections(3)});
  auto oc = qv_test::OcRecord({{{7, 8, 9, 10}, nullptr, {{QVPIPE_ATTR_LABEL_BOLD_TYPE, 4}}}});
  // Producer names that sort the classification first.
  LoaderInput input;
  input.Put("frame", picture_, "cam")
      .Put("oc_out", oc, "a_classifier")
      .Put("od_out", small, "b_detector")
      .Put("od_out", large, "c_detector")
      .Put("per_frame_info", qv_test::PerFrameInfoRecord(1), "cam");
  const auto records = Load(input);
  ASSERT_EQ(records.size(), 6u);
  std::vector<const void*> detections;
  for (size_t r = 0; r < 5; ++r) detections.push_back(records[r].src_object);
  // The two records' objects in either map order, each record's in order.
  const bool small_first = detections[0] == &small->objects[0];
  const auto& first = small_first ? small : large;
  const auto& second = small_first ? large : small;
  // Runs on across both detection records, so it ends at 5, where the classified object follows.
  size_t r = 0;
  for (const auto* od : {first.get(), second.get()}) {
    for (int32_t i = 0; i < od->num; ++i, ++r) {
      EXPECT_EQ(records[r].src_object, &od->objects[i]);
      ExpectRectIs(records[r], od->objects[i].rect.left, od->objects[i].rect.top,
                   od->objects[i].rect.right, od->objects[i].rect.bottom);
      EXPECT_EQ(records[r].object.coarse_type, od->objects[i].coarse_type);
    }
  }
  ExpectRectIs(records[5], 7, 8, 9, 10);
  // The type of a classified object is taken from its attribute's value, 4.
  EXPECT_EQ(records[5].object.coarse_type, 4);
  for (const auto& record : records) {
    EXPECT_EQ(std::memcmp(&record.frame, picture_.get(), sizeof(qvvis_pic_v2_t)), 0);
    EXPECT_EQ(record.image.image_info.width, 640);
    // Per-frame information was in the input, yet this loader leaves the field zero.
    EXPECT_EQ(record.frame_info.bytes[0], 0);
    EXPECT_EQ(record.frame_info.bytes[127], 0);
  }
}

TEST_F(MergeLoaderTest, EachKindMakesTheCommonLoadersRecords) {
  // Of these four only the first and last survive. The second has a different leading value, and
  // the third has left and right both at 30, so it covers no area.
  auto tracked = qv_test::MotRecord({{0, {1, 2, 30, 40}, 1, 101, 0.5f, 0, 0, {}},
                                     {1, {1, 2, 30, 40}, 2, 102, 0.5f, 0, 0, {}},
                                     {0, {30, 2, 30, 40}, 3, 103, 0.5f, 0, 0, {}},
                                     {0, {3, 4, 5, 6}, 5, 105, 0.5f, 0, 0, {}}});
  // Only the lower right corner is set; the other stays zero, which gives the expected 0, 0, 11,
  // 12.
  qvivs_image_rect_t common_rect{};
  common_rect.lr.x = 11;
  common_rect.lr.y = 12;
  auto common = qv_test::ComObjRecord({qv_test::ComObject(common_rect, 8)});
  auto func = qv_test::FuncRecord({qv_test::FuncObject({5, 6, 7, 8}, 9, 0.25f)});
  const auto records = Load(LoaderInput()
                                .Put("frame", picture_)
                                .Put("com_obj_out", common)
                                .Put("func_out", func)
                                .Put("ot_out", tracked));
  // Two tracked objects, then the sub-function's, then the common object: this order differs from
  // the order of the Put calls.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].object.coarse_type, 1);  // tracked, live, non-empty
  EXPECT_EQ(records[1].object.coarse_type, 5);
  EXPECT_EQ(records[2].src_object, &func->objects[0]);
  EXPECT_EQ(records[2].object.confidence, 0.25f);
  EXPECT_EQ(std::memcmp(&records[3].object, &common->objects[0], sizeof(qvpipe_com_obj_t)), 0);
  ExpectRectIs(records[3], 0, 0, 11, 12);
}

// The presence of a result record counts, not its number of objects. An empty detection record
// means that nothing was found and gives no work, while no record at all gives the whole picture,
// whose last pixel is 639, 479.
TEST_F(MergeLoaderTest, WholePictureOnlyWithoutAnyResultRecord) {
  struct Case {
    const char* what;
    LoaderInput input;
    size_t records;
  };
  const Case cases[] = {
      {"no result stream", LoaderInput().Put("frame", picture_), 1},
      {"an empty detection record",
       LoaderInput().Put("frame", picture_).Put("od_out", qv_test::OdRecord({})), 0},
      {"empty sub-function and common-object records",
       LoaderInput()
           .Put("frame", picture_)
           .Put("func_out", qv_test::FuncRecord({}))
           .Put("com_obj_out", qv_test::ComObjRecord({})),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto records = Load(c.input);
    ASSERT_EQ(records.size(), c.records);
    if (c.records == 1) ExpectRectIs(records[0], 0, 0, 639, 479);
  }
}

// Neither frame_improc nor the picture inside func_out replaces the missing frame, and the
// detection is dropped with them.
TEST_F(MergeLoaderTest, WithoutAFrameNothingEvenWhenASubFunctionCarriesAPicture) {
  const auto records = Load(
      LoaderInput()
          .Put("frame_improc", picture_)
          .Put("func_out", qv_test::FuncRecord({qv_test::FuncObject({1, 1, 2, 2}, 1, 1)}, picture_))
          .Put("od_out", qv_test::OdRecord({Detections(1)})));
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(TakeLines(), (LogLines{{"Warning", "no image input!\n"}}));
}

// ---- DataloaderIR ----

class WholePictureLoaderTest : public LoaderFixture {
 protected:
  void SetUp() override {
    LoaderFixture::SetUp();
    Make("DataloaderIR");
  }
  // An image list of the given pictures (num_frame their count unless set).
  std::shared_ptr<qvpipe_image_list_t> List(std::vector<qvvis_pic_v2_t> pictures,
                                            int32_t num_frame = -1) {
    // The count can be set apart from the pictures, so a list can claim zero frames while holding
    // one.
    qvpipe_image_list_t list{};
    list.size = 128;
    list.struct_type = QVPIPE_STRUCT_TYPE_IMAGE_LIST;
    // Read before the move below, which leaves the vector without its pictures.
    list.num_frame = num_frame >= 0 ? num_frame : static_cast<int32_t>(pictures.size());
    list.images = store_->KeepArray(std::move(pictures));
    return loader_test::Share(store_, store_->Keep(list));
  }
  std::shared_ptr<qvpipe_output_ig_t> Ig(std::vector<qvvis_pic_v2_t> pictures,
                                         int32_t num_frame = -1) {
    qvpipe_output_ig_t ig{};
    ig.size = 128;
    ig.struct_type = QVPIPE_STRUCT_TYPE_IMAGE;
    // The shared pointer returned by List is gone after this statement, so the raw pointer relies
    // on store_ to keep the list.
    ig.img_list = List(std::move(pictures), num_frame).get();
    return loader_test::Share(store_, store_->Keep(ig));
  }
};

// The two list cases put their pictures in opposite order, so the expected size proves that the
// first one was taken. The rectangle ends at the last pixel: 32 by 16 gives 31, 15.
TEST_F(WholePictureLoaderTest, OneWholePictureRecordFromEachSource) {
  const qvvis_pic_v2_t vga = *qv_test::LoaderPicture(640, 480, 1);
  const qvvis_pic_v2_t small = *qv_test::LoaderPicture(32, 16, 2);
  struct Case {
    const char* what;
    LoaderInput input;
    int width;
    int height;
  };
  const Case cases[] = {
      {"frame", LoaderInput().Put("frame", std::make_shared<qvvis_pic_v2_t>(vga)), 640, 480},
      {"ig_out: its first picture", LoaderInput().Put("ig_out", Ig({small, vga})), 32, 16},
      {"frame_ig: its first picture", LoaderInput().Put("frame_ig", List({vga, small})), 640, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto records = Load(c.input);
    ASSERT_EQ(records.size(), 1u);
    ExpectRectIs(records[0], 0, 0, c.width - 1, c.height - 1);
    EXPECT_EQ(records[0].frame.width, c.width);
    EXPECT_EQ(records[0].image.image_info.height, c.height);
    EXPECT_EQ(records[0].src_object, nullptr);
    EXPECT_TRUE(TakeLines().empty());
  }
}

TEST_F(WholePictureLoaderTest, EmptyListsAreLoggedAndLeaveTheChoice) {
  const qvvis_pic_v2_t vga = *qv_test::LoaderPicture(640, 480, 1);
  // The array holds a real picture, but the count of 0 wins and the picture is not used.
  auto records = Load(LoaderInput().Put("ig_out", Ig({vga}, 0)));
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(TakeLines(), (LogLines{{"Error", "[DataloaderIR] ig_out num_frame is 0 !\n"},
                                   {"Warning", "no image input!\n"}}));
  records = Load(LoaderInput().Put("frame_ig", List({}, 0)));
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(TakeLines(), (LogLines{{"Error", "[DataloaderIR] frame_ig num_frame is 0 !\n"},
                                   {"Warning", "no image input!\n"}}));
  // An empty list does not spoil the load: the frame beside it still gives its record, ending at
  // 7, 3 for 8 by 4.
  records = Load(
      LoaderInput().Put("frame_ig", List({}, 0)).Put("frame", qv_test::LoaderPicture(8, 4, 0)));
  ASSERT_EQ(records.size(), 1u);
  ExpectRectIs(records[0], 0, 0, 7, 3);
}

TEST_F(WholePictureLoaderTest, TheEntryTheMapYieldsLastWins) {
  LoaderInput input;
  input.Put("frame", qv_test::LoaderPicture(640, 480, 1), "a")
      .Put("frame_ig", List({*qv_test::LoaderPicture(32, 16, 2)}), "b")
      .Put("ig_out", Ig({*qv_test::LoaderPicture(100, 50, 3)}), "c");
  // The widths 640, 32 and 100 serve as marks for the three sources. Walking the same map in its
  // own order finds the one that should win, so the test holds for whatever order the map has.
  int last_width = 0;
  for (const auto& entry : input.map()) {
    const std::string stream = StreamNameOfKey(entry.first);
    if (stream == "frame") last_width = 640;
    if (stream == "frame_ig") last_width = 32;
    if (stream == "ig_out") last_width = 100;
  }
  const auto records = Load(input);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].frame.width, last_width);
}

}  // namespace
