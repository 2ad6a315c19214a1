/*
 * Checks which records the common loader makes from the streams of one input. A picture is needed
 * first, from the frame stream or, without it, from one of two other streams; then a single source
 * of rectangles, regions or objects is chosen by a fixed priority and turned into records. The
 * tests build inputs with LoaderInput, run them through the fixture's Load and compare the records
 * and the log lines. AddSource and SourceOf belong together: one puts a recognisable mark into
 * each source, the other reads the mark back from the records.
 */
#include "dataloaders/dataloader_common.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control_actions/control_action_manager.h"
#include "engine/operator_class_registry.h"
#include "ox_test_fixture.h"
#include "qv_test/loader_inputs.h"

namespace {

using ox_test::LogLine;
using qv_test::LoaderInput;

qvpipe_rect_s16_t Rect16(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  return {left, top, right, bottom};
}
// Builds the corner form that records use as well: ul takes left and top, lr takes right and
// bottom.
qvivs_image_rect_t ImageRect(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  qvivs_image_rect_t rect;
  rect.ul.x = left;
  rect.ul.y = top;
  rect.lr.x = right;
  rect.lr.y = bottom;
  return rect;
}
qvpipe_mot_object_t Tracked(int32_t state, qvpipe_rect_s16_t rect, int32_t class_code) {
  // Value initialisation zeroes the fields that are not set below, so they hold no stray data.
  qvpipe_mot_object_t tracked{};
  tracked.state = state;
  tracked.rect = rect;
  tracked.coarse_type = class_code;
  // The offset of 100 keeps the two types apart, so a loader that mixed them up would fail the
  // checks.
  tracked.sub_type = class_code + 100;
  tracked.confidence = 0.5f;
  return tracked;
}

// Compares corners exactly as stored. Whether the lower right corner is the last pixel or one past
// it depends on the source: a whole picture ends at width - 1, a scaled rectangle may end at
// width.
void ExpectRect(const item_in_t& record, int left, int top, int right, int bottom) {
  EXPECT_EQ(record.rect.ul.x, left);
  EXPECT_EQ(record.rect.ul.y, top);
  EXPECT_EQ(record.rect.lr.x, right);
  EXPECT_EQ(record.rect.lr.y, bottom);
}

// Creates the loader by its registered name and uses it through the base class, so the tests also
// depend on the registration being linked in.
class DataloaderCommonTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    loader_ = CreateOperatorInstance<DataloaderBASE>("DataloaderCOMMON", nullptr);
    // A fatal failure here makes GoogleTest skip the test body, which would otherwise use a null
    // loader.
    ASSERT_NE(loader_, nullptr);
    loader_->SetControlPanel(&panel_);
  }
  // Drops the log lines of earlier calls first, so that TakeLines after a Load returns what this
  // one call logged.
  std::vector<item_in_t> Load(const LoaderInput& input) {
    TakeLines();
    return loader_->Load(input.map());
  }

  std::shared_ptr<DataloaderBASE> loader_;
  ControlActionManager panel_;
  // The third argument, 3, is the camera number that the rectangle and region cases below match or
  // miss.
  std::shared_ptr<qvvis_pic_v2_t> picture_ = qv_test::LoaderPicture(1920, 1080, 3);
};

TEST_F(DataloaderCommonTest, APictureAloneGivesOneWholePictureRecord) {
  const std::vector<item_in_t> records = Load(LoaderInput().Put("frame", picture_));
  ASSERT_EQ(records.size(), 1u);
  const item_in_t& record = records[0];
  // A whole picture ends at its last pixel: 1920 - 1 = 1919 and 1080 - 1 = 1079.
  ExpectRect(record, 0, 0, 1919, 1079);
  EXPECT_EQ(std::memcmp(&record.frame, picture_.get(), sizeof(qvvis_pic_v2_t)), 0);
  const qvivs_pic_img_t& image = record.image;
  EXPECT_EQ(image.image_info.width, 1920);
  EXPECT_EQ(image.image_info.height, 1080);
  EXPECT_EQ(image.image_info.stride, 1920);
  EXPECT_EQ(image.image_info.channels, 1);
  EXPECT_EQ(image.image_info.color_space, 3);
  EXPECT_EQ(image.image_info.uv_stride, 1920);
  EXPECT_EQ(image.image_info.camera_id, 3);
  EXPECT_EQ(image.image_info.reserved0, 4);  // rotate flags
  EXPECT_EQ(image.image_info.start_x, 2);
  EXPECT_EQ(image.image_info.start_y, 6);
  EXPECT_EQ(image.image_info.frame_index, 9);
  EXPECT_EQ(image.buffer_addr1.addr1, reinterpret_cast<void*>(0x1000));
  EXPECT_EQ(image.buffer_addr1.addr3, reinterpret_cast<void*>(0x3000));
  EXPECT_EQ(image.buffer_addr2.addr1, reinterpret_cast<void*>(0x4000));
  EXPECT_EQ(image.buffer_addr2.addr3, reinterpret_cast<void*>(0x6000));
  EXPECT_EQ(image.reserved1[0], 0x1234);  // time stamp
  EXPECT_EQ(image.reserved1[1], 0x56);
  // From here on the fields have no source in a plain picture, so they must come out zero, null or
  // empty rather than uninitialised.
  EXPECT_EQ(image.private_data, nullptr);
  EXPECT_EQ(image.reserved2, 0);
  EXPECT_EQ(record.src_object, nullptr);
  EXPECT_TRUE(record.polygon.empty());
  EXPECT_EQ(record.rect_id, 0);
  EXPECT_EQ(record.object.coarse_type, 0);
  EXPECT_EQ(record.frame_info.bytes[0], 0);
}

// Runs a table of inputs, each pairing a builder with a check of the records it must give. Where a
// source has nothing to offer, the cases fix which of two outcomes follows: no record at all, or
// one record for the whole picture.
TEST_F(DataloaderCommonTest, EachSourceMakesItsRecords) {
  struct Case {
    const char* what;
    std::function<LoaderInput(const std::shared_ptr<qvvis_pic_v2_t>&)> input;
    std::function<void(const std::vector<item_in_t>&)> check;
  };
  // Static, so that the lambdas below can name it without a capture. Only the addresses of its
  // elements are used, as source pointers.
  static int sources[2];
  const Case cases[] = {
      {"rectangles in 1/1024 units, ids from the id array",
       [](const auto& picture) {
         return LoaderInput()
             .Put("frame", picture)
             .Put("frame_rect",
                  qv_test::FrameRectRecord(3, {{{512, 256}, {1024, 1024}}, {{0, 0}, {512, 512}}},
                                           {41, 42}));
       },
       [](const std::vector<item_in_t>& records) {
         ASSERT_EQ(records.size(), 2u);
         // Coordinates scale by size / 1024: 1920 * 512 / 1024 = 960 and 1080 * 256 / 1024 = 270.
         // A full 1024 gives 1920, one more than the last pixel that a whole picture record ends
         // at.
         ExpectRect(records[0], 960, 270, 1920, 1080);
         EXPECT_EQ(records[0].rect_id, 41);
         ExpectRect(records[1], 0, 0, 960, 540);
         EXPECT_EQ(records[1].rect_id, 42);
       }},
      {"rectangles of any camera, without ids",
       [](const auto& picture) {
         return LoaderInput()
             .Put("frame", picture)
             .Put("frame_rect", qv_test::FrameRectRecord(-1, {{{0, 0}, {1024, 1024}}}));
       },
       [](const std::vector<item_in_t>& records) {
         // Camera -1 matches the picture's camera 3, and without an id array the id stays 0.
         ASSERT_EQ(records.size(), 1u);
         EXPECT_EQ(records[0].rect_id, 0);
       }},
      {"rectangles of another camera: none",
       [](const auto& picture) {
         // Camera 4 does not match the picture's 3. The stream still counts as the chosen source,
         // so the result is empty and not the whole picture.
         return LoaderInput()
             .Put("frame", picture)
             .Put("frame_rect", qv_test::FrameRectRecord(4, {{{0, 0}, {1024, 1024}}}));
       },
       [](const std::vector<item_in_t>& records) { EXPECT_TRUE(records.empty()); }},
      {"no rectangles: none",
       [](const auto& picture) {
         // An empty rectangle list is an answer too: it gives no records instead of falling back
         // to the whole picture.
         return LoaderInput()
             .Put("frame", picture)
             .Put("frame_rect", qv_test::FrameRectRecord(3, {}));
       },
       [](const std::vector<item_in_t>& records) { EXPECT_TRUE(records.empty()); }},
      {"regions of type 0 and 1 of this or any camera",
       [](const auto& picture) {
         return LoaderInput()
             .Put("frame", picture)
             .Put("frame_region",
                  qv_test::RegionRecord({qv_test::Region(3, 0, {{100, 200}, {300, 50}, {256, 512}}),
                                         qv_test::Region(-1, 1, {{0, 0}, {1024, 1024}}),
                                         qv_test::Region(3, 2, {{0, 0}, {10, 10}}),
                                         qv_test::Region(5, 0, {{0, 0}, {10, 10}})}));
       },
       [](const std::vector<item_in_t>& records) {
         // Of the four regions the third is dropped for its type 2 and the fourth for its camera
         // 5, which is neither 3 nor -1.
         ASSERT_EQ(records.size(), 2u);
         ASSERT_EQ(records[0].polygon.size(), 3u);
         EXPECT_FLOAT_EQ(records[0].polygon[0].x, 1920.0f * 100 / 1024);
         EXPECT_FLOAT_EQ(records[0].polygon[0].y, 1080.0f * 200 / 1024);
         EXPECT_FLOAT_EQ(records[0].polygon[1].x, 1920.0f * 300 / 1024);
         EXPECT_FLOAT_EQ(records[0].polygon[2].y, 540.0f);
         // The box spans the smallest and largest coordinates over all points, here x from 100 to
         // 300 and y from 50 to 512. It is cut to whole pixels, so 1920 * 100 / 1024 = 187.5
         // becomes 187, while the polygon keeps the fraction.
         ExpectRect(records[0], 1920 * 100 / 1024, 1080 * 50 / 1024, 1920 * 300 / 1024, 540);
         ExpectRect(records[1], 0, 0, 1920, 1080);
         EXPECT_EQ(records[0].src_object, nullptr);
       }},
      {"regions all skipped: the whole picture",
       [](const auto& picture) {
         return LoaderInput()
             .Put("frame", picture)
             .Put("frame_region", qv_test::RegionRecord({qv_test::Region(3, 2, {{0, 0}, {9, 9}}),
                                                         qv_test::Region(7, 0, {{0, 0}, {9, 9}})}));
       },
       [](const std::vector<item_in_t>& records) {
         // Regions that are all skipped differ from rectangles that are all skipped: here the
         // loader falls back to the whole picture.
         ASSERT_EQ(records.size(), 1u);
         ExpectRect(records[0], 0, 0, 1919, 1079);
         EXPECT_TRUE(records[0].polygon.empty());
       }},
      {"a region without points",
       [](const auto& picture) {
         return LoaderInput()
             .Put("frame", picture)
             .Put("frame_region", qv_test::RegionRecord({qv_test::Region(3, 0, {})}));
       },
       [](const std::vector<item_in_t>& records) {
         ASSERT_EQ(records.size(), 1u);
         EXPECT_TRUE(records[0].polygon.empty());
         // With no point to narrow it the box stays inverted: a minimum of 10000 units gives 1920
         // * 10000 / 1024 = 18750 and 1080 * 10000 / 1024 = 10546, and the maximum stays 0.
         ExpectRect(records[0], 18750, 10546, 0, 0);
       }},
      {"detections",
       [](const auto& picture) {
         return LoaderInput()
             .Put("frame", picture)
             .Put("od_out", qv_test::OdRecord({qv_test::OdObject(Rect16(1, 2, 30, 40), 5, 0.25f),
                                               qv_test::OdObject(Rect16(5, 6, 70, 80), 6, 0.5f)}));
       },
       [](const std::vector<item_in_t>& records) {
         ASSERT_EQ(records.size(), 2u);
         ExpectRect(records[1], 5, 6, 70, 80);
         EXPECT_EQ(records[1].object.rect.lr.y, 80);
         EXPECT_EQ(records[1].object.confidence, 0.5f);
         EXPECT_EQ(records[1].object.coarse_type, 6);
         EXPECT_EQ(records[1].object.sub_type, 106);
         ASSERT_NE(records[1].src_object, nullptr);
         // The pointer refers to the source entry in its own type, so the cast must name the type
         // that belongs to the stream.
         EXPECT_EQ(static_cast<const qvpipe_od_object_t*>(records[1].src_object)->coarse_type, 6);
       }},
      {"no detections, common objects present: none",
       [](const auto& picture) {
         // An empty detection list still decides the outcome: the common objects beside it are not
         // consulted.
         return LoaderInput()
             .Put("frame", picture)
             .Put("od_out", qv_test::OdRecord({}))
             .Put("com_obj_out",
                  qv_test::ComObjRecord({qv_test::ComObject(ImageRect(1, 1, 9, 9), 2)}));
       },
       [](const std::vector<item_in_t>& records) { EXPECT_TRUE(records.empty()); }},
      {"tracked objects: dead or empty ones skipped",
       [](const auto& picture) {
         return LoaderInput()
             .Put("frame", picture)
             .Put("ot_out",
                  qv_test::MotRecord(
                      {Tracked(0, Rect16(1, 2, 30, 40), 1), Tracked(1, Rect16(1, 2, 30, 40), 2),
                       Tracked(0, Rect16(30, 2, 30, 40), 3), Tracked(0, Rect16(1, 40, 30, 40), 4),
                       Tracked(0, Rect16(3, 4, 5, 6), 5)}));
       },
       [](const std::vector<item_in_t>& records) {
         // The second object drops out for its state 1, the third because left equals right (30),
         // and the fourth because top equals bottom (40). The first and the fifth remain.
         ASSERT_EQ(records.size(), 2u);
         EXPECT_EQ(records[0].object.coarse_type, 1);
         EXPECT_EQ(records[1].object.coarse_type, 5);
         EXPECT_EQ(records[1].object.sub_type, 105);
         EXPECT_EQ(records[1].object.confidence, 0.5f);
         ExpectRect(records[1], 3, 4, 5, 6);
         EXPECT_EQ(static_cast<const qvpipe_mot_object_t*>(records[1].src_object)->coarse_type, 5);
       }},
      {"sub-function objects",
       [](const auto& picture) {
         return LoaderInput()
             .Put("frame", picture)
             .Put("func_out",
                  qv_test::FuncRecord({qv_test::FuncObject(Rect16(7, 8, 9, 10), 12, 0.75f)}));
       },
       [](const std::vector<item_in_t>& records) {
         ASSERT_EQ(records.size(), 1u);
         ExpectRect(records[0], 7, 8, 9, 10);
         EXPECT_EQ(records[0].object.coarse_type, 12);
         EXPECT_EQ(records[0].object.sub_type, 112);
         EXPECT_EQ(records[0].object.confidence, 0.75f);
         EXPECT_NE(records[0].src_object, nullptr);
       }},
      {"no sub-function objects: the whole picture",
       [](const auto& picture) {
         return LoaderInput().Put("frame", picture).Put("func_out", qv_test::FuncRecord({}));
       },
       [](const std::vector<item_in_t>& records) {
         // Unlike an empty detection list, an empty list here gives way to the whole picture
         // record.
         ASSERT_EQ(records.size(), 1u);
         ExpectRect(records[0], 0, 0, 1919, 1079);
       }},
      {"common objects are copied whole",
       [](const auto& picture) {
         return LoaderInput()
             .Put("frame", picture)
             .Put("com_obj_out",
                  qv_test::ComObjRecord({qv_test::ComObject(ImageRect(4, 5, 60, 70), 8)}));
       },
       [](const std::vector<item_in_t>& records) {
         ASSERT_EQ(records.size(), 1u);
         const qvpipe_com_obj_t expected = qv_test::ComObject(ImageRect(4, 5, 60, 70), 8);
         // Compares the complete object byte for byte, so fields that other sources would leave
         // unset must arrive here as well.
         EXPECT_EQ(std::memcmp(&records[0].object, &expected, sizeof(expected)), 0);
         ExpectRect(records[0], 4, 5, 60, 70);
         EXPECT_NE(records[0].src_object, nullptr);
       }},
      {"no common objects: the whole picture",
       [](const auto& picture) {
         return LoaderInput().Put("frame", picture).Put("com_obj_out", qv_test::ComObjRecord({}));
       },
       [](const std::vector<item_in_t>& records) {
         ASSERT_EQ(records.size(), 1u);
         ExpectRect(records[0], 0, 0, 1919, 1079);
       }},
      {"classifications: labels 1 and 2 set the types, the later winning",
       [](const auto& picture) {
         return LoaderInput()
             .Put("frame", picture)
             .Put("oc_out",
                  qv_test::OcRecord(
                      {{Rect16(1, 2, 3, 4), &sources[0], {{1, 10}, {2, 20}, {1, 11}, {3, 99}}},
                       {Rect16(5, 6, 7, 8), &sources[1], {{2, 21}}},
                       {Rect16(5, 6, 7, 8), nullptr, {{1, 30}}, QVPIPE_ATTR_TYPE_STRING}}));
       },
       [](const std::vector<item_in_t>& records) {
         ASSERT_EQ(records.size(), 3u);
         ExpectRect(records[0], 1, 2, 3, 4);
         EXPECT_EQ(records[0].object.rect.lr.x, 3);
         // Label 1 sets coarse_type twice, 10 and then 11, so 11 stays. Label 2 sets sub_type to
         // 20, and label 3 changes neither.
         EXPECT_EQ(records[0].object.coarse_type, 11);
         EXPECT_EQ(records[0].object.sub_type, 20);
         EXPECT_EQ(records[0].src_object, &sources[0]);
         // This entry has only label 2, so coarse_type keeps its initial 0.
         EXPECT_EQ(records[1].object.coarse_type, 0);
         EXPECT_EQ(records[1].object.sub_type, 21);
         EXPECT_EQ(records[1].src_object, &sources[1]);
         EXPECT_EQ(records[2].object.coarse_type, 0) << "only integer attributes count";
       }},
      {"cached rectangles",
       [](const auto& picture) {
         return LoaderInput()
             .Put("frame", picture)
             .Put("cache_out",
                  qv_test::CacheRecord(picture, {Rect16(1, 2, 3, 4), Rect16(5, 6, 7, 8)}));
       },
       [](const std::vector<item_in_t>& records) {
         ASSERT_EQ(records.size(), 2u);
         ExpectRect(records[1], 5, 6, 7, 8);
       }},
      {"a cached list not ready: the whole picture",
       [](const auto& picture) {
         // The trailing 0 marks the list as not ready, so its rectangle is ignored although it is
         // present.
         return LoaderInput()
             .Put("frame", picture)
             .Put("cache_out", qv_test::CacheRecord(picture, {Rect16(1, 2, 3, 4)}, 0));
       },
       [](const std::vector<item_in_t>& records) {
         ASSERT_EQ(records.size(), 1u);
         ExpectRect(records[0], 0, 0, 1919, 1079);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The temporary input lives until the end of this statement, so what it owns is still alive
    // while the check reads through src_object. Storing the records and checking them in a later
    // statement would lose that.
    c.check(Load(c.input(picture_)));
  }
}

// Regions come from the control panel only while the input brings none of its own. The two sets
// differ in size, so the box shows which was used: 960 x 540 from the panel, 1920 x 1080 from the
// input.
TEST_F(DataloaderCommonTest, ControlRegionsServeWhenTheInputHasNone) {
  auto regions = qv_test::RegionRecord({qv_test::Region(3, 0, {{0, 0}, {512, 512}})});
  ASSERT_EQ(panel_.Set(9, regions.get()), 0);
  std::vector<item_in_t> records = Load(LoaderInput().Put("frame", picture_));
  ASSERT_EQ(records.size(), 1u);
  ExpectRect(records[0], 0, 0, 960, 540);
  // The polygon holds the region's points as given, two here, and not the four corners of the box.
  EXPECT_EQ(records[0].polygon.size(), 2u);
  auto own = qv_test::RegionRecord({qv_test::Region(3, 0, {{0, 0}, {1024, 1024}})});
  records = Load(LoaderInput().Put("frame", picture_).Put("frame_region", own));
  ASSERT_EQ(records.size(), 1u);
  ExpectRect(records[0], 0, 0, 1920, 1080);
}

TEST_F(DataloaderCommonTest, WithoutAFrameThePictureComesFromAnotherStream) {
  auto other = qv_test::LoaderPicture(640, 480, 3);
  // The func_out record has no objects but carries a picture of 640 x 480. The result is that
  // picture's whole record, which ends at 639, 479.
  std::vector<item_in_t> records =
      Load(LoaderInput().Put("func_out", qv_test::FuncRecord({}, other)));
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Info", "no frame input, use func_out image.\n"}}));
  ASSERT_EQ(records.size(), 1u);
  ExpectRect(records[0], 0, 0, 639, 479);

  records = Load(LoaderInput().Put("cache_out", qv_test::CacheRecord(other, {Rect16(1, 1, 2, 2)})));
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Info", "no frame input, use cache_out image.\n"}}));
  ASSERT_EQ(records.size(), 1u);
  // Here the cache stream serves twice, giving both the picture and the rectangle.
  ExpectRect(records[0], 1, 1, 2, 2);
  EXPECT_EQ(records[0].frame.width, 640);

  // Four ways to have no picture: no stream at all, a func_out record made without one, a cache
  // record whose last argument is 0, and a detection stream alone. Each gives no record and the
  // same single warning.
  for (const auto& input : {LoaderInput(), LoaderInput().Put("func_out", qv_test::FuncRecord({})),
                            LoaderInput().Put("cache_out", qv_test::CacheRecord(other, {}, 1, 0)),
                            LoaderInput().Put("od_out", qv_test::OdRecord({}))}) {
    EXPECT_TRUE(Load(input).empty());
    EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Warning", "no image input!\n"}}));
  }
}

TEST_F(DataloaderCommonTest, PerFrameInformationGoesIntoEveryRecord) {
  auto info = qv_test::PerFrameInfoRecord(7);
  const std::vector<item_in_t> records =
      Load(LoaderInput()
               .Put("frame", picture_)
               .Put("per_frame_info", info)
               .Put("od_out", qv_test::OdRecord({qv_test::OdObject(Rect16(1, 2, 3, 4), 1, 0.5f),
                                                 qv_test::OdObject(Rect16(1, 2, 3, 4), 2, 0.5f)})));
  ASSERT_EQ(records.size(), 2u);
  for (const item_in_t& record : records) {
    // Both detections must carry the same 128 bytes, because the information belongs to the frame
    // and not to an object.
    EXPECT_EQ(std::memcmp(record.frame_info.bytes, info->bytes, 128), 0);
  }
}

// Each source tells itself apart in the records it makes.
void AddSource(LoaderInput* input, const std::string& source,
               const std::shared_ptr<qvvis_pic_v2_t>& picture) {
  // The marks are a polygon for regions, id 77 for rectangles, class codes 1 to 5 for the object
  // streams and a left edge of 7 for the cache. SourceOf depends on these values, so change both
  // functions together. A name not listed here adds nothing.
  if (source == "regions") {
    input->Put("frame_region", qv_test::RegionRecord({qv_test::Region(-1, 0, {{0, 0}, {8, 8}})}));
  } else if (source == "frame_rect") {
    input->Put("frame_rect", qv_test::FrameRectRecord(-1, {{{0, 0}, {8, 8}}}, {77}));
  } else if (source == "frame_rect_other_camera") {
    // Camera 9 does not match the picture's camera, so this stream is chosen but yields no record.
    input->Put("frame_rect", qv_test::FrameRectRecord(9, {{{0, 0}, {8, 8}}}, {77}));
  } else if (source == "od_out") {
    input->Put("od_out", qv_test::OdRecord({qv_test::OdObject(Rect16(0, 0, 5, 5), 1, 0.5f)}));
  } else if (source == "ot_out") {
    input->Put("ot_out", qv_test::MotRecord({Tracked(0, Rect16(0, 0, 5, 5), 2)}));
  } else if (source == "func_out") {
    input->Put("func_out", qv_test::FuncRecord({qv_test::FuncObject(Rect16(0, 0, 5, 5), 3, 0.5f)}));
  } else if (source == "com_obj_out") {
    input->Put("com_obj_out",
               qv_test::ComObjRecord({qv_test::ComObject(ImageRect(0, 0, 5, 5), 4)}));
  } else if (source == "oc_out") {
    input->Put("oc_out", qv_test::OcRecord({{Rect16(0, 0, 5, 5), nullptr, {{1, 5}}}}));
  } else if (source == "cache_out") {
    input->Put("cache_out", qv_test::CacheRecord(picture, {Rect16(7, 7, 8, 8)}));
  }
}

// Names the source from the first record alone, by the marks AddSource left. A new source needs a
// mark that none of the earlier checks matches, since the first match wins.
std::string SourceOf(const std::vector<item_in_t>& records) {
  if (records.empty()) return "none";
  const item_in_t& record = records[0];
  if (!record.polygon.empty()) return "regions";
  if (record.rect_id == 77) return "frame_rect";
  if (record.rect.ul.x == 7) return "cache_out";
  // The right edge of a whole picture of width 1920, which none of the marked sources produces.
  if (record.rect.lr.x == 1919) return "whole";
  switch (record.object.coarse_type) {
    case 1:
      return "od_out";
    case 2:
      return "ot_out";
    case 3:
      return "func_out";
    case 4:
      return "com_obj_out";
    case 5:
      return "oc_out";
    default:
      return "unknown";
  }
}

// Apart from the case with the other camera, the rows drop the strongest remaining source one by
// one, so each row shows which source comes next. The names are listed weakest first, so a loader
// that merely took the first stream put in would fail.
TEST_F(DataloaderCommonTest, TheFirstSourceThatAppliesMakesTheRecords) {
  struct Case {
    std::vector<std::string> sources;
    std::string expected;
  };
  const Case cases[] = {
      {{"cache_out", "oc_out", "com_obj_out", "func_out", "ot_out", "od_out", "frame_rect",
        "regions"},
       "regions"},
      {{"cache_out", "oc_out", "com_obj_out", "func_out", "ot_out", "od_out", "frame_rect"},
       "frame_rect"},
      {{"frame_rect_other_camera", "od_out", "com_obj_out"}, "none"},
      {{"cache_out", "oc_out", "com_obj_out", "func_out", "ot_out", "od_out"}, "od_out"},
      {{"cache_out", "oc_out", "com_obj_out", "func_out", "ot_out"}, "ot_out"},
      {{"cache_out", "oc_out", "com_obj_out", "func_out"}, "func_out"},
      {{"cache_out", "oc_out", "com_obj_out"}, "com_obj_out"},
      {{"cache_out", "oc_out"}, "oc_out"},
      {{"cache_out"}, "cache_out"},
      {{}, "whole"},
  };
  for (const Case& c : cases) {
    std::string listed;
    LoaderInput input;
    // The picture is present in each case, so the row without sources ends in the whole picture
    // record and not in a missing image.
    input.Put("frame", picture_);
    for (const std::string& source : c.sources) {
      AddSource(&input, source, picture_);
      listed += source + " ";
    }
    SCOPED_TRACE(listed);
    EXPECT_EQ(SourceOf(Load(input)), c.expected);
  }
  // Regions with a count of 0 do not apply.
  LoaderInput input;
  input.Put("frame", picture_).Put("frame_region", qv_test::RegionRecord({}));
  AddSource(&input, "od_out", picture_);
  // This differs from an empty rectangle or detection list, which would have ended the search with
  // no records.
  EXPECT_EQ(SourceOf(Load(input)), "od_out");
}

}  // namespace
