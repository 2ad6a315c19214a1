/*
 * Checks how BizROISPLIT cuts a record's rectangle into a grid of tiles. The tests feed JSON to
 * ReadParams, hand a list of records to PreProcess and compare rectangles, record counts and log
 * lines. The first tile takes the place of the record it came from and the others go to the end of
 * the list, so results are read in that order. The step carries state between calls: its settings,
 * the sizes or counts it worked out, and the number of records already appended, which StartCall
 * or the loader sets back.
 */
#include "business_steps/biz_roi_split.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "biz_roi_test_box.h"
#include "engine/operator_class_registry.h"
#include "engine_test_doubles.h"
#include "ox_test_fixture.h"

namespace biz_roi_split_test {

using biz_roi_test::Box;
using Lines = std::vector<ox_test::LogLine>;

// TakeLines, from the base, hands over the lines logged so far and starts an empty list, so a
// check sees only what came after the previous one.
class BizRoiSplitTest : public ox_test::OxLogTest {
 protected:
  // Returns the result of ReadParams unchanged. A parse error is reported with EXPECT because the
  // ASSERT macros return without a value and cannot be used in a function that returns int32_t.
  int32_t Read(BizROISPLIT& step, const std::string& json) {
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    EXPECT_FALSE(doc.HasParseError()) << json;
    return step.ReadParams(doc);
  }
  // Sets fields to values other than their defaults, so that a field copied into a tile can be
  // told from one left alone: rect_id is 6 here and must be 0 in an appended tile.
  static item_in_t SplitItem(int32_t input_index, const Box& rect) {
    item_in_t item;
    item.input_index = input_index;
    item.image.image_info.width = 1920;
    item.image.image_info.camera_id = 3;
    item.rect = biz_roi_test::RectOfBox(rect);
    item.object.confidence = 0.75f;
    item.src_object = &item;
    item.polygon = {{1.0f, 2.0f}};
    item.note = "source";
    item.rect_id = 6;
    item.raw_data = {1.0f};
    return item;
  }
  // Keeps the order of the list, which is part of what the tests compare.
  static std::vector<Box> Rects(const std::vector<item_in_t>& items) {
    std::vector<Box> out;
    for (const item_in_t& item : items) out.push_back(biz_roi_test::BoxOf(item.rect));
    return out;
  }
};

TEST_F(BizRoiSplitTest, MadeByNameWithEveryFieldUnset) {
  EXPECT_NE(CreateOperatorInstance<BizBASE>("BizROISPLIT", nullptr), nullptr);
  BizROISPLIT step;
  EXPECT_EQ(Read(step, "{}"), 0);
  // -1 marks a key that was not given. An empty object is accepted, and GridTable shows that such
  // a step splits nothing.
  for (int32_t v : {step.mode, step.overlap, step.roi_w, step.roi_h, step.num_row, step.num_col}) {
    EXPECT_EQ(v, -1);
  }
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(BizRoiSplitTest, TheFirstBadKeyStopsTheReading) {
  const char* const keys[] = {"mode", "overlap", "roi_w", "roi_h", "num_row", "num_col"};
  // Each round makes one key a string and leaves the other five valid. With roi_w bad (index 2),
  // mode and overlap must already hold 2, while roi_w and the three after it must still be -1.
  for (size_t bad = 0; bad < 6; ++bad) {
    std::string json = "{";
    for (size_t k = 0; k < 6; ++k) {
      if (k > 0) json += ", ";
      json += "\"" + std::string(keys[k]) + "\": " + (k == bad ? "\"x\"" : k >= 4 ? "3" : "2");
    }
    json += ", \"later\": 1}";
    BizROISPLIT step;
    EXPECT_EQ(Read(step, json), -1) << json;
    EXPECT_EQ(TakeLines(), (Lines{{"Error", "Invalid " + std::string(keys[bad]) + " format!\n"}}));
    const int32_t values[] = {step.mode,  step.overlap, step.roi_w,
                              step.roi_h, step.num_row, step.num_col};
    for (size_t k = 0; k < 6; ++k) {
      EXPECT_EQ(values[k], k < bad ? (k >= 4 ? 3 : 2) : -1) << keys[k] << " with " << keys[bad];
    }
  }
}

TEST_F(BizRoiSplitTest, ZeroSizesOrCountsTheGridDividesByFail) {
  struct Case {
    const char* json;
    int32_t result;
    Lines lines;
  };
  const Lines sizes = {{"Error", "Invalid roi_w or roi_h value!\n"}};
  const Lines counts = {{"Error", "Invalid num_row or num_col value!\n"}};
  // What is refused depends on the mode. Mode 0 divides by the sizes, so both must be at least 16.
  // Mode 1 divides by the counts, which must lie between 1 and 64, and takes a roi_w of 0 because
  // it works out the sizes itself. Mode 2 divides by neither and accepts zeros, but still refuses
  // a count above 64.
  const Case cases[] = {
      {R"({"mode": 0, "roi_w": 0, "roi_h": 10})", -1, sizes},
      {R"({"mode": 0, "roi_w": 10, "roi_h": 0})", -1, sizes},
      {R"({"mode": 1, "num_row": 0, "num_col": 2})", -1, counts},
      {R"({"mode": 1, "num_row": 2, "num_col": 0})", -1, counts},
      {R"({"mode": 1, "roi_w": 0, "num_row": 2, "num_col": 2})", 0, {}},
      {R"({"mode": 2, "roi_w": 0, "num_row": 0})", 0, {}},
      // Grids that would make millions of records.
      {R"({"mode": 1, "num_row": 2000, "num_col": 2000})", -1, counts},
      {R"({"mode": 1, "num_row": 2, "num_col": 65})", -1, counts},
      {R"({"mode": 2, "num_row": 65, "num_col": 1})", -1, counts},
      {R"({"mode": 1, "num_row": 64, "num_col": 64})", 0, {}},
      {R"({"mode": 0, "roi_w": 1, "roi_h": 1})", -1, sizes},
      {R"({"mode": 0, "roi_w": 16, "roi_h": 15})", -1, sizes},
      {R"({"mode": 0, "roi_w": 16, "roi_h": 16})", 0, {}},
  };
  for (const Case& c : cases) {
    BizROISPLIT step;
    EXPECT_EQ(Read(step, c.json), c.result) << c.json;
    EXPECT_EQ(TakeLines(), c.lines) << c.json;
  }
}

// Small tiles on a large record: a grid above 64 tiles a side splits
// nothing, whatever the record's size.
TEST_F(BizRoiSplitTest, ARecordWhoseGridIsTooLargeIsLeftWhole) {
  BizROISPLIT step;
  // These settings pass because mode 0 knows its counts only once it sees a record. A width of
  // 30000 needs 1,875 columns of 16, so the first record keeps its rect; the second needs 2 and is
  // split.
  ASSERT_EQ(Read(step, R"({"mode": 0, "roi_w": 16, "roi_h": 16})"), 0);
  std::vector<item_in_t> items = {SplitItem(0, {0, 0, 30000, 1024}), SplitItem(1, {0, 0, 32, 16})};
  EXPECT_EQ(step.PreProcess(items), 0);
  EXPECT_EQ(Rects(items), (std::vector<Box>{{0, 0, 30000, 1024}, {0, 0, 16, 16}, {16, 0, 32, 16}}));
}

// Grids of tiles 16 pixels a side: one record of the largest grid (64 x 64,
// 4,095 appended), and records of two, three and four tiles.
const Box kLargestGrid = {0, 0, 1024, 1024};
const Box kTwoTiles = {0, 0, 32, 16};
const Box kThreeTiles = {0, 0, 48, 16};
const Box kFourTiles = {0, 0, 64, 16};

// The records appended in one call are bounded: a record whose tiles would
// pass the bound is left whole (one Error line a PreProcess), a later one
// that fits is still split, and each call of many records starts afresh.
TEST_F(BizRoiSplitTest, AppendedRecordsAreBoundedPerCall) {
  // A grid of n tiles appends n - 1 records, and out counts those plus the input. The largest grid
  // takes 4,095 of the 4,096 allowed, so two tiles still fit (2 + 4,095 + 1 = 4,098) while three
  // would need 2 more and do not (2 + 4,095 = 4,097). Of 1,366 records of four tiles, 1,365 append
  // 3 each and reach 4,095; the last would make 4,098.
  struct Case {
    const char* label;
    std::vector<Box> in;
    size_t out;
    int32_t left_whole;
  } cases[] = {
      {"one record of two tiles", {kTwoTiles}, 2, 0},
      {"the largest grid", {kLargestGrid}, 4096, 0},
      {"the largest grid and one tile: the bound", {kLargestGrid, kTwoTiles}, 4098, 0},
      {"one tile past the bound", {kLargestGrid, kThreeTiles}, 4097, 1},
      {"a later record that fits", {kLargestGrid, kThreeTiles, kTwoTiles}, 4099, 1},
      {"256 records of the largest grid", std::vector<Box>(256, kLargestGrid), 256 + 4095, 255},
      {"1,366 records of four tiles", std::vector<Box>(1366, kFourTiles), 1366 + 4095, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    BizROISPLIT step;
    ASSERT_EQ(Read(step, R"({"mode": 0, "roi_w": 16, "roi_h": 16})"), 0);
    // Lists of more than two records run twice on the same step, so the second round fails unless
    // StartCall clears the count of appended records.
    const int calls = c.in.size() > 2 ? 2 : 1;
    for (int call = 0; call < calls; ++call) {
      SCOPED_TRACE(call);
      step.StartCall();
      std::vector<item_in_t> items;
      for (size_t i = 0; i < c.in.size(); ++i) {
        items.push_back(SplitItem(static_cast<int32_t>(i), c.in[i]));
      }
      ASSERT_EQ(step.PreProcess(items), 0);
      EXPECT_EQ(items.size(), c.out);
      const Lines lines = TakeLines();
      if (c.left_whole == 0) {
        EXPECT_TRUE(lines.empty());
      } else {
        EXPECT_EQ(lines, (Lines{{"Error", std::to_string(c.left_whole) +
                                              " records left whole: their tiles would pass the "
                                              "4096 records a call may add!\n"}}));
      }
      // A record left whole keeps its own rect.
      if (c.in.size() > 1 && c.in[1] == kThreeTiles) {
        EXPECT_EQ(biz_roi_test::BoxOf(items[1].rect), kThreeTiles);
      }
    }
  }
}

// Through the loader: the bound spans every input of one call, and the next
// call starts afresh.
TEST_F(BizRoiSplitTest, TheBoundSpansTheInputsOfOneCall) {
  auto model = std::make_shared<engine_test::TestModel>();
  model->SetBatchSize(64);
  engine_test::TestLoader loader;
  loader.SetModel(model);
  // Records of even ids get the largest grid, odd ones three tiles.
  auto rects = std::make_shared<engine_test::TestStep>([](std::vector<item_in_t>& records) {
    for (item_in_t& record : records) {
      record.rect = biz_roi_test::RectOfBox(record.rect_id % 2 == 0 ? kLargestGrid : kThreeTiles);
    }
    return 0;
  });
  auto split = std::make_shared<BizROISPLIT>();
  ASSERT_EQ(Read(*split, R"({"mode": 0, "roi_w": 16, "roi_h": 16})"), 0);
  // The order matters: rects sets the rectangles that split then cuts.
  loader.SetBizList({rects, split});
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    // 4,095 tiles appended for the first input, 2 more would pass the bound.
    const std::vector<qvpipe::OperatorDataMap> inputs = {engine_test::Input(1),
                                                         engine_test::Input(1)};
    // The test does not call StartCall itself, so the second round gives 4,097 (2 records and
    // 4,095 tiles) again only if the loader clears the count for each CollectItems.
    ASSERT_EQ(loader.CollectItems(inputs), 0);
    EXPECT_EQ(loader.items_of_call().size(), 4097u);
    EXPECT_EQ(TakeLines(), (Lines{{"Error",
                                   "1 records left whole: their tiles would pass the 4096 "
                                   "records a call may add!\n"}}));
  }
}

TEST_F(BizRoiSplitTest, GridTable) {
  // The last four fields are what the step holds after PreProcess, so they show the values it
  // worked out. Mode 0 rounds counts up: 1000 / 400 gives 3 columns and 500 / 300 gives 2 rows,
  // the last ones cut at the region's edge. Mode 1 rounds sizes up: 101 / 2 gives 51, so the
  // second tile is 50 wide. Mode 2 takes all four as given: 2 columns of 4 cover 8 of 10 pixels
  // and the rest is left out.
  struct Case {
    const char* label;
    const char* json;
    std::vector<Box> in;
    std::vector<Box> out;
    int32_t roi_w, roi_h, num_row, num_col;
  };
  // With two records the derived sizes end up as those of the last one: widths 10 and 20 in 2
  // columns give 5, then 10. Both first tiles stay at their records' places and the second tiles
  // follow in record order.
  const Case cases[] = {
      {"tile size given",
       R"({"mode": 0, "roi_w": 400, "roi_h": 300})",
       {{0, 0, 1000, 500}},
       {{0, 0, 400, 300},
        {400, 0, 800, 300},
        {800, 0, 1000, 300},
        {0, 300, 400, 500},
        {400, 300, 800, 500},
        {800, 300, 1000, 500}},
       400,
       300,
       2,
       3},
      {"counts given",
       R"({"mode": 1, "num_row": 2, "num_col": 2})",
       {{0, 0, 101, 101}},
       {{0, 0, 51, 51}, {51, 0, 101, 51}, {0, 51, 51, 101}, {51, 51, 101, 101}},
       51,
       51,
       2,
       2},
      {"offset region",
       R"({"mode": 1, "num_row": 1, "num_col": 2})",
       {{100, 50, 200, 60}},
       {{100, 50, 150, 60}, {150, 50, 200, 60}},
       50,
       10,
       1,
       2},
      {"all keys missing", "{}", {{0, 0, 1000, 500}}, {{0, 0, 1000, 500}}, -1, -1, -1, -1},
      {"one tile",
       R"({"mode": 0, "roi_w": 400, "roi_h": 300})",
       {{0, 0, 300, 200}},
       {{0, 0, 300, 200}},
       400,
       300,
       1,
       1},
      {"two records",
       R"({"mode": 1, "num_row": 1, "num_col": 2})",
       {{0, 0, 10, 10}, {100, 0, 120, 10}},
       {{0, 0, 5, 10}, {100, 0, 110, 10}, {5, 0, 10, 10}, {110, 0, 120, 10}},
       10,
       10,
       1,
       2},
      {"both given",
       R"({"mode": 2, "roi_w": 4, "roi_h": 10, "num_row": 1, "num_col": 2})",
       {{0, 0, 10, 10}},
       {{0, 0, 4, 10}, {4, 0, 8, 10}},
       4,
       10,
       1,
       2},
  };
  for (const Case& c : cases) {
    BizROISPLIT step;
    ASSERT_EQ(Read(step, c.json), 0) << c.label;
    std::vector<item_in_t> items;
    for (size_t i = 0; i < c.in.size(); ++i)
      items.push_back(SplitItem(static_cast<int32_t>(i), c.in[i]));
    ASSERT_EQ(step.PreProcess(items), 0);
    EXPECT_EQ(Rects(items), c.out) << c.label;
    EXPECT_EQ(step.roi_w, c.roi_w) << c.label;
    EXPECT_EQ(step.roi_h, c.roi_h) << c.label;
    EXPECT_EQ(step.num_row, c.num_row) << c.label;
    EXPECT_EQ(step.num_col, c.num_col) << c.label;
  }
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(BizRoiSplitTest, TilesCarryTheRecordsIdentityOnly) {
  BizROISPLIT step;
  ASSERT_EQ(Read(step, R"({"mode": 1, "num_row": 1, "num_col": 2})"), 0);
  std::vector<item_in_t> items{SplitItem(0, {0, 0, 10, 10}), SplitItem(4, {0, 0, 10, 10})};
  // Gives the second record a source pointer of its own, so a tile made from it can be told from
  // one of the first record.
  items[1].src_object = &step;
  ASSERT_EQ(step.PreProcess(items), 0);
  ASSERT_EQ(items.size(), 4u);
  // The first tile is the record itself with a new rect, so its note stays.
  EXPECT_EQ(items[0].note, "source");
  // Places 0 and 1 hold the first tiles, 2 and 3 the appended ones, so place 3 comes from the
  // record with input_index 4.
  const item_in_t& tile = items[3];
  EXPECT_EQ(tile.input_index, 4);
  EXPECT_EQ(tile.src_object, &step);
  EXPECT_EQ(tile.image.image_info.width, 1920);
  EXPECT_EQ(tile.image.image_info.camera_id, 3);
  EXPECT_EQ(tile.object.confidence, 0.75f);
  EXPECT_TRUE(tile.polygon.empty());
  EXPECT_TRUE(tile.note.empty());
  EXPECT_TRUE(tile.raw_data.empty());
  EXPECT_EQ(tile.rect_id, 0);
  EXPECT_EQ(tile.control_panel, nullptr);
}

// Regions of at least 36 pixels a side leave every derived tile (counts up
// to 6) a positive size; tiles of at least 16 pixels keep the grid within
// its cap.
TEST_F(BizRoiSplitTest, DerivedGridsCoverTheRegionExactly) {
  std::mt19937 rng(204);
  for (int round = 0; round < 300; ++round) {
    BizROISPLIT step;
    // Mode 0 draws tiles of 16 to 300 pixels and regions are at most 935 a side, so the finest
    // grid has 59 columns, under the limit of 64. In mode 1 a region of 7 pixels in 6 columns
    // would get tiles of 2, and the sixth would start at 10, outside it; from 36 pixels on that
    // does not happen.
    const int32_t mode = static_cast<int32_t>(rng() % 2);
    const std::string json = mode == 0
                                 ? "{\"mode\": 0, \"roi_w\": " + std::to_string(16 + rng() % 285) +
                                       ", \"roi_h\": " + std::to_string(16 + rng() % 285) + "}"
                                 : "{\"mode\": 1, \"num_row\": " + std::to_string(1 + rng() % 6) +
                                       ", \"num_col\": " + std::to_string(1 + rng() % 6) + "}";
    ASSERT_EQ(Read(step, json), 0) << json;
    // The cast comes before the subtraction because the generator's result is unsigned and would
    // wrap below zero. Corners start between -100 and 1899, so the far edge is at most 2834 and
    // fits the 16-bit rectangle.
    const int x0 = static_cast<int>(rng() % 2000) - 100;
    const int y0 = static_cast<int>(rng() % 2000) - 100;
    const Box roi{x0, y0, x0 + 36 + static_cast<int>(rng() % 900),
                  y0 + 36 + static_cast<int>(rng() % 900)};
    std::vector<item_in_t> items{SplitItem(0, roi)};
    ASSERT_EQ(step.PreProcess(items), 0);
    ASSERT_EQ(static_cast<int64_t>(items.size()), static_cast<int64_t>(step.num_row) * step.num_col)
        << json;
    // With each tile inside the region, a gap alone makes the sum too small and an overlap alone
    // too large. Mode 2 is not drawn because its grid may leave part of the region out.
    int64_t area = 0;
    for (const Box& t : Rects(items)) {
      EXPECT_GE(t.x0, roi.x0) << json;
      EXPECT_GE(t.y0, roi.y0) << json;
      EXPECT_LE(t.x1, roi.x1) << json;
      EXPECT_LE(t.y1, roi.y1) << json;
      area += static_cast<int64_t>(t.x1 - t.x0) * (t.y1 - t.y0);
    }
    EXPECT_EQ(area, static_cast<int64_t>(roi.x1 - roi.x0) * (roi.y1 - roi.y0)) << json;
  }
  EXPECT_TRUE(TakeLines().empty());
}

}  // namespace biz_roi_split_test
