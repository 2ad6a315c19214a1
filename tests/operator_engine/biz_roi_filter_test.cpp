/*
 * Tests two detection filter steps that share one way of gathering regions. PreProcess folds the
 * input records of a frame into one record and stores their polygons and bounding boxes in
 * roi_points and roi_boxes under the frame's input_index. PostProcessWithQvpipe then shortens the
 * object list of output k in place, using the regions stored under key k, and leaves roi_points
 * empty. A test therefore has to supply regions, through PreProcess, the loader or SetRegions,
 * ahead of the post step it checks. FilterOd marks each object with its starting index, so the
 * tests can tell which objects survived and where they moved.
 */
#include "business_steps/biz_roi_filter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "biz_roi_test_box.h"
#include "biz_test_records.h"
#include "containers/mem_od.h"
#include "dataloaders/dataloader_base.h"
#include "engine/operator_class_registry.h"
#include "engine_test_doubles.h"
#include "ox_test_fixture.h"
#include "qv_test/loader_inputs.h"

namespace biz_roi_filter_test {

using biz_roi_test::Box;
using Lines = std::vector<ox_test::LogLine>;
using Polygon = std::vector<item_point_f_t>;

// Corners run top left, top right, bottom right, bottom left. OverlapTable expects a matched
// object's outline in this same order. The casts are needed because a braced list does not allow
// narrowing an integer variable to float.
Polygon Corners(const Box& b) {
  return Polygon{{static_cast<float>(b.x0), static_cast<float>(b.y0)},
                 {static_cast<float>(b.x1), static_cast<float>(b.y0)},
                 {static_cast<float>(b.x1), static_cast<float>(b.y1)},
                 {static_cast<float>(b.x0), static_cast<float>(b.y1)}};
}

// Turns the step's own box type into Box, so a whole rectangle is compared in one EXPECT_EQ;
// FilterRectOf does the same for an object's rect.
Box BoxOfRegion(const BizRoiRegionBox& b) { return Box{b.x0, b.y0, b.x1, b.y1}; }

Box FilterRectOf(const qvpipe_od_object_t& o) {
  return Box{o.rect.left, o.rect.top, o.rect.right, o.rect.bottom};
}

item_in_t FilterItem(int32_t input_index, int32_t width, int32_t height, const Polygon& polygon) {
  item_in_t item;
  item.input_index = input_index;
  item.image.image_info.width = width;
  item.image.image_info.height = height;
  // An arbitrary rect that differs from the full picture, so the fold test can tell that
  // PreProcess replaced it.
  item.rect = biz_roi_test::RectOfBox(Box{1, 2, 3, 4});
  item.polygon = polygon;
  return item;
}

// An object-list record with 4-point outlines; object i gets confidence i
// + 0.5 and ext_values[0] = i so moves can be followed.
struct FilterOd : biz_test::OdRecord {
  explicit FilterOd(const std::vector<Box>& rects) : biz_test::OdRecord(rects.size() + 1) {
    // The post step acts by struct_type: a record tagged as another type is left alone with an
    // error line, as OtherOutputTypesAreLeftWithAnErrorLine shows.
    record.size = QVPIPE_OUTPUT_OD_SIZE;
    record.struct_type = QVPIPE_STRUCT_TYPE_OD;
    for (size_t i = 0; i < rects.size(); ++i) {
      // The first two arguments end up as coarse_type and sub_type, so object 1 carries 11 and 21.
      // Later tests use these numbers to recognise an object that has changed slot.
      qvpipe_od_object_t& o = Add(static_cast<int32_t>(10 + i), static_cast<int32_t>(20 + i), 0);
      o.rect =
          qvpipe_rect_s16_t{static_cast<int16_t>(rects[i].x0), static_cast<int16_t>(rects[i].y0),
                            static_cast<int16_t>(rects[i].x1), static_cast<int16_t>(rects[i].y1)};
      // Halves are exact in binary floating point, so the tests can compare confidences with
      // EXPECT_EQ.
      o.confidence = static_cast<float>(i) + 0.5f;
      o.ext_values[0] = static_cast<int32_t>(i);
    }
  }
  // The ext_values[0] of the objects left, in slot order.
  std::vector<int32_t> Left() const {
    // Reads record.num after the step has lowered it, so objects still lying beyond the new count
    // are not reported.
    std::vector<int32_t> out;
    for (int32_t i = 0; i < record.num; ++i)
      out.push_back(objects[static_cast<size_t>(i)].ext_values[0]);
    return out;
  }
};

class BizRoiFilterTest : public ox_test::OxLogTest {
 protected:
  // A parse error fails the test but does not end it; the return value is the step's own result, 0
  // or -1 in the table below.
  int32_t Read(BizBASE& step, const char* json) {
    rapidjson::Document doc;
    doc.Parse(json);
    EXPECT_FALSE(doc.HasParseError()) << json;
    return step.ReadParams(doc);
  }
  // Regions of frame `key` given directly: a box each, its polygon the box
  // corners unless `empty` marks it.
  static void SetRegions(BizRoiRegionFold& step, int32_t key, const std::vector<Box>& boxes,
                         const std::vector<bool>& empty = {}) {
    // The two lists are parallel: entry n of both describes region n. They are cleared first so
    // that a repeated call replaces the regions of the key instead of adding to them.
    auto& polygons = step.roi_points[key];
    auto& list = step.roi_boxes[key];
    polygons.clear();
    list.clear();
    for (size_t n = 0; n < boxes.size(); ++n) {
      const Box& b = boxes[n];
      // `empty` may be shorter than `boxes`; regions past its end get real corners. A marked
      // region still keeps its box, so a test can tell whether a step looks at the polygon or only
      // at the box.
      polygons.push_back(n < empty.size() && empty[n] ? Polygon{} : Corners(b));
      list.push_back(BizRoiRegionBox{static_cast<int16_t>(b.x0), static_cast<int16_t>(b.y0),
                                     static_cast<int16_t>(b.x1), static_cast<int16_t>(b.y1)});
    }
  }
  // Takes the vector by value so that callers can write a braced list of record pointers. The
  // records themselves are changed in place, because only the pointers are copied.
  static void Post(BizBASE& step, std::vector<void*> outputs) {
    EXPECT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  }
};

// Lookup goes by string at run time, so a missing registration would still compile and shows up
// here as a null pointer.
TEST_F(BizRoiFilterTest, BothStepsAreMadeByName) {
  EXPECT_NE(CreateOperatorInstance<BizBASE>("BizROIFILTER", nullptr), nullptr);
  EXPECT_NE(CreateOperatorInstance<BizBASE>("BizROIFILTERGAGE", nullptr), nullptr);
}

TEST_F(BizRoiFilterTest, ReadParamsTable) {
  const Lines bad_mode = {{"Error", "Invalid roi_mode format!\n"}};
  const Lines bad_thresh = {{"Error", "Invalid iou_thresh format!\n"}};
  struct Case {
    const char* json;
    int32_t result;
    int32_t roi_mode;
    int32_t iou_thresh;
    Lines lines;
  };
  // roi_mode is read before iou_thresh, and the first bad value ends the reading. With roi_mode
  // 1.5 the valid threshold 10 is not taken and 30 stays, while roi_mode 2 is kept when the
  // threshold after it is bad. A threshold of 0 is refused but -5 is accepted. The row without
  // keys shows the defaults, 0 and 30.
  const Case cases[] = {
      {"{}", 0, 0, 30, {}},
      {R"({"roi_mode": 1, "iou_thresh": -5})", 0, 1, -5, {}},
      {R"({"roi_mode": "x"})", -1, 0, 30, bad_mode},
      {R"({"roi_mode": 1.5, "iou_thresh": 10})", -1, 0, 30, bad_mode},
      {R"({"iou_thresh": 0})", -1, 0, 30, bad_thresh},
      {R"({"roi_mode": 2, "iou_thresh": "40"})", -1, 2, 30, bad_thresh},
      {R"({"iou_thresh": 40.5})", -1, 0, 30, bad_thresh},
      {R"({"iou_thresh": true})", -1, 0, 30, bad_thresh},
  };
  for (const Case& c : cases) {
    BizROIFILTER step;
    EXPECT_EQ(Read(step, c.json), c.result) << c.json;
    EXPECT_EQ(step.roi_mode, c.roi_mode) << c.json;
    EXPECT_EQ(step.iou_thresh, c.iou_thresh) << c.json;
    // Taking the lines also empties the log, so each row is compared with its own lines only.
    EXPECT_EQ(TakeLines(), c.lines) << c.json;
  }
}

TEST_F(BizRoiFilterTest, PolygonBoxStartsFarAndTruncatesThenClamps) {
  struct Case {
    const char* label;
    Polygon polygon;
    int32_t width, height;
    Box box;
  };
  // The box starts with its low corner at 10000 and its high corner at 0, and points pull them
  // inward or outward. A single point at 20000 raises the high corner but cannot raise the low
  // one, giving 10000 to 20000. An empty polygon returns the start values unclamped, even for a
  // 640 x 480 picture. Otherwise -5.5 becomes -5 and then 0, and 3000.9 becomes 3000 and then
  // 1919.
  const Case cases[] = {
      {"truncated toward zero",
       {{100.9f, 50.7f}, {300.2f, 20.99f}},
       1920,
       1080,
       {100, 20, 300, 50}},
      {"clamped to the picture", {{-5.5f, 30.9f}, {3000.9f, 5.0f}}, 1920, 1080, {0, 5, 1919, 30}},
      {"the start corner survives a far point",
       {{20000.0f, 20000.0f}},
       30000,
       30000,
       {10000, 10000, 20000, 20000}},
      {"an empty polygon", {}, 640, 480, {10000, 10000, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BoxOfRegion(BizRoiPolygonBox(c.polygon, c.width, c.height)), c.box) << c.label;
  }
}

TEST_F(BizRoiFilterTest, RecordsOfAFrameFoldIntoItsLastRecord) {
  const Polygon p1 = Corners(Box{10, 10, 20, 20});
  const Polygon p2 = Corners(Box{30, 30, 40, 40});
  const Polygon p3 = Corners(Box{50, 50, 60, 70});
  const Polygon q = Corners(Box{1, 1, 5, 5});
  // Both steps inherit the fold, so the same checks run on each.
  for (int kind = 0; kind < 2; ++kind) {
    BizROIFILTER filter;
    BizROIFILTERGAGE gauge;
    // The cast gives both branches the same base type; two unrelated derived types could not be
    // mixed in one conditional expression.
    BizRoiRegionFold& step = kind == 0 ? static_cast<BizRoiRegionFold&>(filter) : gauge;
    std::vector<item_in_t> items{FilterItem(0, 640, 480, p1), FilterItem(1, 320, 240, q),
                                 FilterItem(0, 640, 480, p2), FilterItem(0, 640, 480, p3)};
    items[3].note = "third";
    ASSERT_EQ(step.PreProcess(items), 0);
    ASSERT_EQ(items.size(), 2u);
    // The record of frame 1 now comes first, because frame 0 survives in the place of its last
    // record. Both rects become the full picture with inclusive edges, so width 320 gives a right
    // edge of 319.
    EXPECT_EQ(items[0].input_index, 1);
    EXPECT_EQ(biz_roi_test::BoxOf(items[0].rect), (Box{0, 0, 319, 239}));
    EXPECT_EQ(items[1].note, "third");
    EXPECT_EQ(biz_roi_test::BoxOf(items[1].rect), (Box{0, 0, 639, 479}));
    ASSERT_EQ(step.roi_points[0].size(), 3u);
    EXPECT_EQ(step.roi_points[0][0].size(), 4u);
    // The last record's polygon is stored first: 70 is the bottom of p3, 30 the left of p2 and 10
    // the left of p1. The boxes must follow the same order, since both lists share one index.
    EXPECT_EQ(step.roi_points[0][0][2].y, 70.0f);
    EXPECT_EQ(step.roi_points[0][1][0].x, 30.0f);
    EXPECT_EQ(step.roi_points[0][2][0].x, 10.0f);
    ASSERT_EQ(step.roi_boxes[0].size(), 3u);
    EXPECT_EQ(BoxOfRegion(step.roi_boxes[0][0]), (Box{50, 50, 60, 70}));
    EXPECT_EQ(BoxOfRegion(step.roi_boxes[0][1]), (Box{30, 30, 40, 40}));
    EXPECT_EQ(BoxOfRegion(step.roi_boxes[0][2]), (Box{10, 10, 20, 20}));
    ASSERT_EQ(step.roi_boxes[1].size(), 1u);
  }
}

TEST_F(BizRoiFilterTest, OverlapModeTriesTheRegionsOfAFoldInReverseRecordOrder) {
  BizROIFILTER step;
  ASSERT_EQ(Read(step, R"({"roi_mode": 1, "iou_thresh": 50})"), 0);
  // Both regions pass the threshold of 50: the object overlaps the first fully and the second by
  // 90 percent. The second record is tried first and wins, so the choice is the first region that
  // passes, not the best one.
  std::vector<item_in_t> items{FilterItem(0, 640, 480, Corners(Box{0, 0, 100, 100})),
                               FilterItem(0, 640, 480, Corners(Box{0, 0, 100, 90}))};
  ASSERT_EQ(step.PreProcess(items), 0);
  FilterOd od({{0, 0, 100, 100}});
  Post(step, {&od.record});
  ASSERT_EQ(od.record.num, 1);
  EXPECT_EQ(FilterRectOf(od.objects[0]), (Box{0, 0, 100, 90}));
}

// "frame_region" with one region per box, in 1/1024 units.
std::shared_ptr<qvivs_region_cfg_t> FilterRegions(const std::vector<Box>& boxes) {
  std::vector<RegionItem> regions;
  for (const Box& b : boxes) {
    // The cast is required here, as the braced points below do not allow narrowing to 16 bits.
    const auto x0 = static_cast<int16_t>(b.x0), y0 = static_cast<int16_t>(b.y0);
    const auto x1 = static_cast<int16_t>(b.x1), y1 = static_cast<int16_t>(b.y1);
    regions.push_back(qv_test::Region(-1, 0, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}));
  }
  return qv_test::RegionRecord(regions);
}

// The real loader feeds the filter and a sibling that cuts the first call
// short before its filtering: the regions that call left are gone when the
// next call starts, whether the next call brings records of the frame
// (they fold with their own regions only) or none (the frame is filtered
// as one without regions, which keeps nothing).
TEST_F(BizRoiFilterTest, RegionsLeftByACallCutShortAreDropped) {
  struct Case {
    const char* what;
    bool second_has_picture;
    std::vector<int32_t> left;
  };
  // Object 0 has its centre at (6, 6), inside a region of the first call only, and object 1 at
  // (150, 150), inside a region of the second call only. If old regions survived, object 0 would
  // be kept too.
  const Case cases[] = {
      {"the next call brings records of the frame", true, {1}},
      {"the next call brings none", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto step = std::make_shared<BizROIFILTER>();
    auto model = std::make_shared<engine_test::TestModel>();
    model->SetBatchSize(8);
    std::shared_ptr<DataloaderBASE> loader =
        CreateOperatorInstance<DataloaderBASE>("DataloaderCOMMON", nullptr);
    ASSERT_NE(loader, nullptr);
    loader->SetModel(model);
    // The filter stands ahead of the failing sibling so that its regions are already stored when
    // the first call breaks off.
    loader->SetBizList({step, std::make_shared<engine_test::FailsFirstCall>()});
    // Pictures of 1024 x 1024: regions in 1/1024 units are pixels.
    const auto picture = qv_test::LoaderPicture(1024, 1024, 0);
    qv_test::LoaderInput first;
    first.Put("frame", picture)
        .Put("frame_region", FilterRegions({{0, 0, 10, 10}, {20, 20, 30, 30}}));
    ASSERT_EQ(loader->CollectItems({first.map()}), -5);
    qv_test::LoaderInput second;
    second.Put("frame_region", FilterRegions({{100, 100, 200, 200}, {300, 300, 400, 400}}));
    if (c.second_has_picture) second.Put("frame", picture);
    // A call with regions but no picture still succeeds; it just yields no items. With a picture,
    // the two region records fold into a single item.
    ASSERT_EQ(loader->CollectItems({second.map()}), 0);
    EXPECT_EQ(loader->GetItems().size(), c.second_has_picture ? 1u : 0u);
    FilterOd od({{5, 5, 7, 7}, {140, 140, 160, 160}});
    Post(*step, {&od.record});
    EXPECT_EQ(od.Left(), c.left);
  }
}

TEST_F(BizRoiFilterTest, OverlapTable) {
  struct Case {
    const char* label;
    int32_t thresh;
    std::vector<Box> regions;
    std::vector<bool> empty;
    std::vector<Box> objects;
    std::vector<int32_t> left;
    std::vector<Box> rects;
  };
  // Overlap is intersection over union in whole percent, with right and bottom edges exclusive.
  // Boxes 0..10 and 5..15 share 5 x 5 = 25 of 100 + 100 - 25 = 175, which is 14 after truncation,
  // and a value equal to the threshold passes. A region is used up by one object, so with
  // threshold -1 two regions keep two of three objects. A box 64000 wide and high has an area of
  // 4096000000, beyond a signed 32-bit integer.
  const Case cases[] = {
      {"pct 14 under 30", 30, {{5, 5, 15, 15}}, {}, {{0, 0, 10, 10}}, {}, {}},
      {"pct 14 at 14", 14, {{5, 5, 15, 15}}, {}, {{0, 0, 10, 10}}, {0}, {{5, 5, 15, 15}}},
      {"one object per region, the earliest",
       30,
       {{0, 0, 10, 10}, {100, 100, 110, 110}},
       {},
       {{0, 0, 10, 10}, {1, 1, 10, 10}, {100, 100, 110, 110}},
       {0, 2},
       {{0, 0, 10, 10}, {100, 100, 110, 110}}},
      {"negative threshold takes the next free region",
       -1,
       {{200, 200, 300, 300}, {700, 700, 800, 800}},
       {},
       {{0, 0, 1, 1}, {500, 500, 600, 600}, {0, 0, 1, 1}},
       {0, 1},
       {{200, 200, 300, 300}, {700, 700, 800, 800}}},
      {"touching boxes do not match at 1", 1, {{10, 0, 20, 10}}, {}, {{0, 0, 10, 10}}, {}, {}},
      {"an empty polygon is never matched",
       30,
       {{0, 0, 10, 10}, {0, 0, 10, 9}},
       {true, false},
       {{0, 0, 10, 10}},
       {0},
       {{0, 0, 10, 9}}},
      {"only an empty polygon", -1, {{0, 0, 10, 10}}, {true}, {{0, 0, 10, 10}}, {}, {}},
      {"no regions", -1, {}, {}, {{0, 0, 10, 10}}, {}, {}},
      {"wide boxes need 64-bit areas",
       50,
       {{-32000, -32000, 32000, 32000}},
       {},
       {{-32000, -32000, 32000, 32000}},
       {0},
       {{-32000, -32000, 32000, 32000}}},
  };
  for (const Case& c : cases) {
    BizROIFILTER step;
    step.roi_mode = 1;
    step.iou_thresh = c.thresh;
    SetRegions(step, 0, c.regions, c.empty);
    FilterOd od(c.objects);
    Post(step, {&od.record});
    EXPECT_EQ(od.Left(), c.left) << c.label;
    // A kept object takes over the rectangle of its region, with the four corners as its outline.
    // The second bound stops the loop from reading slots that are no longer in use if fewer
    // objects remain than expected.
    for (size_t i = 0; i < c.rects.size() && i < od.Left().size(); ++i) {
      const qvpipe_od_object_t& o = od.objects[i];
      const Box& r = c.rects[i];
      EXPECT_EQ(FilterRectOf(o), r) << c.label;
      ASSERT_EQ(o.point_num, 4) << c.label;
      EXPECT_EQ(o.points[0].x, r.x0);
      EXPECT_EQ(o.points[0].y, r.y0);
      EXPECT_EQ(o.points[1].x, r.x1);
      EXPECT_EQ(o.points[1].y, r.y0);
      EXPECT_EQ(o.points[2].x, r.x1);
      EXPECT_EQ(o.points[2].y, r.y1);
      EXPECT_EQ(o.points[3].x, r.x0);
      EXPECT_EQ(o.points[3].y, r.y1);
    }
    // Post-processing consumes the polygons, even when no object was kept.
    EXPECT_TRUE(step.roi_points.empty()) << c.label;
  }
}

TEST_F(BizRoiFilterTest, AnOverlapSlotTakesTheCarriedFieldsAndKeepsItsOwn) {
  BizROIFILTER step;
  step.roi_mode = 1;
  SetRegions(step, 0, {{50, 50, 60, 60}});
  FilterOd od({{0, 0, 5, 5}, {50, 50, 60, 60}});
  // Object 0 overlaps nothing and object 1 matches, so object 1 is written into slot 0. The values
  // set here belong to the slot and must outlast that write; the ones set through `m` must come
  // along, except detect_id.
  qvpipe_od_object_t& slot = od.objects[0];
  slot.detect_id = 7;
  slot.attr_num = 3;
  slot.frame_id = 99;
  slot.carried_word = 1234;
  qvpipe_od_object_t& m = od.objects[1];
  m.camera_id = 5;
  m.ext_values[1] = 41;
  m.ext_values[2] = 42;
  static int marker = 0;
  // Only the address matters: it gives source_info a distinct value, which shows that the pointer
  // itself is carried over.
  m.source_info = &marker;
  m.detect_id = 8;
  Post(step, {&od.record});
  ASSERT_EQ(od.record.num, 1);
  EXPECT_EQ(slot.coarse_type, 11);
  EXPECT_EQ(slot.sub_type, 21);
  EXPECT_EQ(slot.confidence, 1.5f);
  EXPECT_EQ(slot.camera_id, 5);
  EXPECT_EQ(slot.ext_values[0], 1);
  EXPECT_EQ(slot.ext_values[1], 41);
  EXPECT_EQ(slot.ext_values[2], 42);
  EXPECT_EQ(slot.source_info, &marker);
  EXPECT_EQ(slot.detect_id, 7);
  EXPECT_EQ(slot.attr_num, 3);
  EXPECT_EQ(slot.frame_id, 99);
  EXPECT_EQ(slot.carried_word, 1234);
}

TEST_F(BizRoiFilterTest, CornersGoOnlyIntoAPointBufferThatHoldsThem) {
  // An outline needs room for four points, and these records are set up for 0 and 2. The match
  // must still move object 1 into slot 0 and set its rect, while point_num stays 0.
  for (const char* params : {R"({"obj_num": 2, "polygon_pts_number": 0})",
                             R"({"obj_num": 2, "polygon_pts_number": 2})"}) {
    MemOD mem;
    rapidjson::Document doc;
    doc.Parse(params);
    ASSERT_EQ(mem.ReadParams(doc), 0);
    auto* record = static_cast<qvpipe_output_od_t*>(mem.AllocMem());
    ASSERT_NE(record, nullptr);
    record->num = 2;
    record->objects[0].rect = qvpipe_rect_s16_t{0, 0, 10, 10};
    record->objects[1].rect = qvpipe_rect_s16_t{100, 100, 110, 110};
    BizROIFILTER step;
    step.roi_mode = 1;
    SetRegions(step, 0, {{100, 100, 110, 110}});
    Post(step, {record});
    ASSERT_EQ(record->num, 1) << params;
    EXPECT_EQ(FilterRectOf(record->objects[0]), (Box{100, 100, 110, 110}));
    EXPECT_EQ(record->objects[0].point_num, 0) << params;
    // The record goes back to the same MemOD that allocated it.
    mem.FreeMem(record);
  }
  // Discards the log lines of the loop, which this test does not compare.
  TakeLines();
}

TEST_F(BizRoiFilterTest, OtherOutputTypesAreLeftWithAnErrorLine) {
  BizROIFILTER step;
  qvpipe_output_oc_t oc{};
  oc.size = 128;
  oc.struct_type = QVPIPE_STRUCT_TYPE_OC;
  oc.obj_num = 3;
  FilterOd od({{0, 0, 10, 10}});
  // The regions go under key 1 because the object list is output 1. The key follows the position
  // in the output vector, so the skipped output 0 does not shift it.
  SetRegions(step, 1, {{0, 0, 20, 20}});
  Post(step, {&oc, &od.record, nullptr});
  EXPECT_EQ(oc.obj_num, 3);
  EXPECT_EQ(od.Left(), std::vector<int32_t>{0});
  // Only output 0 is reported; the null output 2 is passed over without a line.
  EXPECT_EQ(
      TakeLines(),
      (Lines{{"Error", "[BizROIFILTER] output 0 is not a detection output, left as it is!\n"}}));
}

TEST_F(BizRoiFilterTest, OutputKIsFilteredWithFrameKRegions) {
  BizROIFILTER step;
  std::vector<item_in_t> items{FilterItem(0, 640, 480, Corners(Box{0, 0, 100, 100})),
                               FilterItem(1, 640, 480, Corners(Box{200, 0, 300, 100}))};
  ASSERT_EQ(step.PreProcess(items), 0);
  // Both records hold the same objects, with centres (15, 15) and (215, 15). Frame 0 covers only
  // the first and frame 1 only the second, so swapped regions would swap the results.
  FilterOd left({{10, 10, 20, 20}, {210, 10, 220, 20}});
  FilterOd right({{10, 10, 20, 20}, {210, 10, 220, 20}});
  Post(step, {&left.record, &right.record});
  EXPECT_EQ(left.Left(), std::vector<int32_t>{0});
  EXPECT_EQ(right.Left(), std::vector<int32_t>{1});
}

TEST_F(BizRoiFilterTest, CentreModeMovesTheLastObjectIntoARemovedSlot) {
  struct Case {
    const char* label;
    std::vector<Box> regions;
    std::vector<bool> empty;
    std::vector<Box> objects;
    std::vector<int32_t> left;
  };
  const Box in{0, 0, 10, 10};
  const Box out{50, 50, 60, 60};
  // Filling a gap from the end changes the order: in "out, in, in" object 2 moves into slot 0 and
  // the result is 2, 1. In "out, in, out" object 2 is outside as well, so it must not survive by
  // being moved. An empty polygon keeps whatever the other regions did not, the opposite of
  // overlap mode, whereas having no regions at all keeps nothing.
  const Case cases[] = {
      {"out, in, out", {{0, 0, 20, 20}}, {}, {out, in, out}, {1}},
      {"out, in, in", {{0, 0, 20, 20}}, {}, {out, in, in}, {2, 1}},
      {"second polygon keeps", {{100, 100, 120, 120}, {40, 40, 70, 70}}, {}, {in, out}, {1}},
      {"an empty polygon keeps the rest",
       {{0, 0, 20, 20}, {0, 0, 0, 0}},
       {false, true},
       {out, in, out},
       {0, 1, 2}},
      {"no regions", {}, {}, {in, out}, {}},
  };
  for (const Case& c : cases) {
    BizROIFILTER step;
    SetRegions(step, 0, c.regions, c.empty);
    FilterOd od(c.objects);
    Post(step, {&od.record});
    EXPECT_EQ(od.Left(), c.left) << c.label;
    EXPECT_TRUE(step.roi_points.empty());
  }
  // The moved object brings its outline and carried fields.
  BizROIFILTER step;
  SetRegions(step, 0, {{0, 0, 20, 20}});
  FilterOd od({out, in});
  od.objects[1].point_num = 3;
  // Object 1 has to take its outline along when it moves to slot 0, not only its rect and point
  // count.
  od.objects[1].points[2] = qvpipe_point_s16_t{7, 8};
  od.objects[1].camera_id = 4;
  // detect_id is set on the removed object and is expected to stay with slot 0, as in overlap
  // mode.
  od.objects[0].detect_id = 9;
  Post(step, {&od.record});
  ASSERT_EQ(od.record.num, 1);
  EXPECT_EQ(FilterRectOf(od.objects[0]), in);
  EXPECT_EQ(od.objects[0].point_num, 3);
  EXPECT_EQ(od.objects[0].points[2].x, 7);
  EXPECT_EQ(od.objects[0].points[2].y, 8);
  EXPECT_EQ(od.objects[0].camera_id, 4);
  EXPECT_EQ(od.objects[0].coarse_type, 11);
  EXPECT_EQ(od.objects[0].confidence, 1.5f);
  EXPECT_EQ(od.objects[0].detect_id, 9);
}

TEST_F(BizRoiFilterTest, CrossingRuleTable) {
  const Polygon square = Corners(Box{0, 0, 10, 10});
  const Polygon triangle{{0.0f, 0.0f}, {10.0f, 10.0f}, {0.0f, 10.0f}};
  struct Case {
    const char* label;
    const Polygon* polygon;
    int32_t cx, cy;
    bool inside;
  };
  const Polygon point{{5.0f, 5.0f}};
  const Polygon flat{{0.0f, 5.0f}, {10.0f, 5.0f}};
  // Left and top edges count as inside, right and bottom edges do not, so a centre on the border
  // between two adjoining boxes belongs to just one of them. For the triangle at y = 5 the
  // diagonal lies at x = 5: x = 2 is inside, x = 5 and x = 6 are not. A single point or a
  // horizontal line has no edge that spans a height, so nothing is inside.
  const Case cases[] = {
      {"centre", &square, 5, 5, true},
      {"top edge belongs", &square, 5, 0, true},
      {"bottom edge does not", &square, 5, 10, false},
      {"left edge belongs", &square, 0, 5, true},
      {"right edge does not", &square, 10, 5, false},
      {"left of it", &square, -1, 5, false},
      {"below the diagonal", &triangle, 2, 5, true},
      {"on the diagonal", &triangle, 5, 5, false},
      {"above the diagonal", &triangle, 6, 5, false},
      {"one point", &point, 4, 5, false},
      {"a horizontal line", &flat, 4, 5, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BizRoiCentreInPolygon(*c.polygon, c.cx, c.cy), c.inside) << c.label;
  }
}

TEST_F(BizRoiFilterTest, GaugeComparesTheHorizontalExtentOnly) {
  struct Case {
    const char* label;
    std::vector<Box> regions;
    std::vector<bool> empty;
    std::vector<Box> objects;
    std::vector<int32_t> left;
  };
  // An object stays when its left and right edges lie within those of one region box, limits
  // included: 90 to 210 passes against 90 to 210, while 80 on the left or 211 on the right fails.
  // Height plays no part, since the kept objects lie far above their region. One fitting box is
  // enough, and an empty polygon keeps an object whatever its box.
  const Case cases[] = {
      {"x within, y apart", {{90, 300, 210, 400}}, {}, {{100, 0, 200, 50}}, {0}},
      {"left beyond", {{90, 300, 210, 400}}, {}, {{80, 0, 200, 50}, {90, 0, 210, 1}}, {1}},
      {"right beyond", {{90, 300, 210, 400}}, {}, {{100, 0, 211, 50}}, {}},
      {"second box keeps",
       {{0, 0, 10, 10}, {90, 300, 210, 400}},
       {},
       {{300, 0, 400, 5}, {100, 0, 200, 50}},
       {1}},
      {"empty polygon keeps", {{0, 0, 10, 10}}, {true}, {{300, 0, 400, 5}}, {0}},
      {"no regions", {}, {}, {{100, 0, 200, 50}}, {}},
  };
  for (const Case& c : cases) {
    BizROIFILTERGAGE step;
    SetRegions(step, 0, c.regions, c.empty);
    FilterOd od(c.objects);
    Post(step, {&od.record});
    EXPECT_EQ(od.Left(), c.left) << c.label;
    EXPECT_TRUE(step.roi_points.empty()) << c.label;
    // Unlike the polygons, the boxes are still there after post-processing, so an empty roi_points
    // does not mean that roi_boxes is empty.
    EXPECT_EQ(step.roi_boxes[0].size(), c.regions.size()) << c.label;
  }
}

TEST_F(BizRoiFilterTest, RandomRegionsAndObjectsStayInTheirBuffers) {
  // The fixed seed makes a run repeatable with the same standard library; the distributions may
  // give other numbers with a different one.
  std::mt19937 rng(204);
  std::uniform_int_distribution<int> coord(-40000, 40000);
  std::uniform_int_distribution<int> small(-50, 700);
  for (int round = 0; round < 200; ++round) {
    BizROIFILTER filter;
    filter.roi_mode = round % 3;
    // Gives -10 to 109, so thresholds below zero and above 100 percent are both tried. The cast
    // comes before the subtraction because rng() is unsigned and would wrap. Zero is replaced on
    // the next line, as ReadParams does not accept it.
    filter.iou_thresh = static_cast<int32_t>(rng() % 120) - 10;
    if (filter.iou_thresh == 0) filter.iou_thresh = 1;
    BizROIFILTERGAGE gauge;
    // Every fourth round runs the gauge step, which has no mode or threshold of its own here; the
    // others run the filter with modes 0, 1 and 2.
    BizRoiRegionFold& step = round % 4 == 3 ? static_cast<BizRoiRegionFold&>(gauge) : filter;
    std::vector<item_in_t> items;
    const size_t records = rng() % 6;
    for (size_t r = 0; r < records; ++r) {
      // Zero points is a possible result, so empty polygons are mixed in with the rest.
      Polygon polygon(rng() % 58);
      for (item_point_f_t& p : polygon) {
        // About one point in eight is drawn from far outside the 640 x 480 picture, which
        // exercises the clamping of the region boxes.
        const bool wild = rng() % 8 == 0;
        p.x = static_cast<float>(wild ? coord(rng) : small(rng)) + 0.25f;
        p.y = static_cast<float>(wild ? coord(rng) : small(rng));
      }
      items.push_back(FilterItem(static_cast<int32_t>(rng() % 2), 640, 480, polygon));
    }
    ASSERT_EQ(step.PreProcess(items), 0);
    MemOD mem;
    rapidjson::Document doc;
    // 0 to 5 points per object covers buffers too small for the four corners as well as ones that
    // hold them.
    const std::string params =
        "{\"obj_num\": 256, \"polygon_pts_number\": " + std::to_string(rng() % 6) + "}";
    doc.Parse(params.c_str());
    ASSERT_EQ(mem.ReadParams(doc), 0);
    // Two outputs match the two input indexes, 0 and 1, drawn above.
    std::vector<void*> outputs{mem.AllocMem(), mem.AllocMem()};
    for (void* output : outputs) {
      auto* record = static_cast<qvpipe_output_od_t*>(output);
      // 0 to 256 objects, so both an empty record and one filled to its obj_num occur.
      record->num = static_cast<int32_t>(rng() % 257);
      for (int32_t i = 0; i < record->num; ++i) {
        qvpipe_od_object_t& o = record->objects[i];
        // Edges are drawn independently, so left may exceed right and top may exceed bottom. The
        // right edge can also fall outside the 16-bit range before the cast.
        o.rect =
            qvpipe_rect_s16_t{static_cast<int16_t>(small(rng)), static_cast<int16_t>(small(rng)),
                              static_cast<int16_t>(coord(rng)), static_cast<int16_t>(small(rng))};
        // The points pointer can be null when no outline buffer was asked for, and then the count
        // must be 0.
        o.point_num = o.points != nullptr ? 1 : 0;
      }
    }
    const int32_t before0 = static_cast<qvpipe_output_od_t*>(outputs[0])->num;
    ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
    // Filtering can only remove objects, so the count must not grow.
    EXPECT_LE(static_cast<qvpipe_output_od_t*>(outputs[0])->num, before0);
    EXPECT_TRUE(step.roi_points.empty());
    for (void* output : outputs) mem.FreeMem(output);
  }
  TakeLines();
}

}  // namespace biz_roi_filter_test
