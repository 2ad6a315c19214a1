/*
 * Tests the two steps that turn text boxes into merged or widened ones, BizBOXMERGE and BizOSDBOX,
 * and the MergeLines function on its own. Both steps are driven through their common base BizBASE:
 * Read loads the JSON settings, then Run passes boxes through PostProcess and returns all four
 * edges of what is left. The merge tests go from the filter rules to joining boxes into lines, the
 * OSD tests check the final pixel rectangles, and a seeded random test covers extreme boxes and
 * settings for both.
 */
#include "business_steps/biz_box_merge.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "biz_test_records.h"
#include "business_steps/biz_osd_box.h"
#include "ox_test_fixture.h"

namespace biz_box_merge_test {

using biz_test::Batch;
using biz_test::Det;

using Box = std::tuple<int, int, int, int>;

// Keeps all four edges, because these steps change the extent of a box and not just the selection.
std::vector<Box> Boxes(const std::vector<item_od_obj_t>& objs) {
  std::vector<Box> out;
  for (const auto& o : objs) out.emplace_back(o.rect.ul.x, o.rect.ul.y, o.rect.lr.x, o.rect.lr.y);
  return out;
}

// A 100 x 20 box centred at (cx, cy).
item_od_obj_t Centred(int cx, int cy) { return Det(cx - 50, cy - 10, cx + 50, cy + 10); }

class BizBoxMergeTest : public ox_test::OxLogTest {
 protected:
  // Taking the base class lets one helper serve both steps, with ReadParams reaching the step's
  // own version.
  int32_t Read(BizBASE& step, const char* json) {
    rapidjson::Document doc;
    doc.Parse(json);
    EXPECT_FALSE(doc.HasParseError()) << json;
    return step.ReadParams(doc);
  }
  std::vector<Box> Run(BizBASE& step, int32_t w, int32_t h, const std::vector<item_od_obj_t>& in) {
    Batch batch(w, h, in);
    EXPECT_EQ(step.PostProcess(batch.entries), 0);
    return Boxes(batch.Objs());
  }
};

// The box is 100 x 20 and passes the size rules, as the kept cases show, so the position of its
// centre alone decides. At 1920 x 1080 the centre (960, 270) lies in the upper half and the box
// goes, while (960, 810) lies below it and the box stays.
TEST_F(BizBoxMergeTest, DefaultFilterRectangleDropsCentresInTheUpperHalf) {
  BizBOXMERGE step;
  ASSERT_EQ(Read(step, "{}"), 0);
  const int W = 1920;
  const int H = 1080;
  EXPECT_TRUE(Run(step, W, H, {Centred(W / 2, H / 4)}).empty());
  EXPECT_EQ(Run(step, W, H, {Centred(W / 2, 3 * H / 4)}).size(), 1u);
  // Centre on the bottom edge (540) or the left edge (0) is not inside.
  EXPECT_EQ(Run(step, W, H, {Centred(W / 2, H / 2)}).size(), 1u);
  EXPECT_EQ(Run(step, W, H, {Centred(0, H / 4)}).size(), 1u);
}

TEST_F(BizBoxMergeTest, FirstFilterRules) {
  BizBOXMERGE step;
  // A rectangle of four zeros has no inside, which switches the position rule off and leaves the
  // size rules to be tested alone. The threshold 0.015625 is 20 / 1280 and has an exact binary
  // form, so the row at the threshold does not depend on rounding.
  ASSERT_EQ(Read(step, R"({"filter_rect": [0, 0, 0, 0], "h_ratio_threshold": 0.015625})"), 0);
  struct Case {
    const char* name;
    item_od_obj_t box;
    bool kept;
  };
  // For the shape rule, 10 / 20 = 0.5 passes and 10 / 21 = 0.476 does not; 21 / 1280 is above the
  // height threshold, so the shape alone removes that box.
  const std::vector<Case> cases = {
      {"w/h 0.5 kept", Det(0, 0, 10, 20), true},
      {"w/h below 0.5", Det(0, 0, 10, 21), false},
      {"width 9", Det(0, 0, 9, 10), false},
      {"height 9", Det(0, 0, 30, 9), false},
      // 20 / 1280 is the threshold and passes, 19 / 1280 does not.
      {"height ratio at threshold", Det(0, 0, 100, 20), true},
      {"height ratio below", Det(0, 0, 100, 19), false},
      {"label 0 narrow is fine here", Det(0, 0, 60, 20, 0.5f, 0), true},
  };
  for (const auto& c : cases) {
    // One box per run, so merging cannot hide or change the filter's answer.
    EXPECT_EQ(Run(step, 1000, 1280, {c.box}).size(), c.kept ? 1u : 0u) << c.name;
  }
  // A picture without height keeps nothing.
  EXPECT_TRUE(Run(step, 1000, 0, {Det(0, 0, 100, 20)}).empty());
}

TEST_F(BizBoxMergeTest, LinesOfCloseTopsMergeIntoOneBox) {
  BizBOXMERGE step;
  ASSERT_EQ(Read(step, R"({"filter_rect": [0.0, 0.0, 0.0, 0.0]})"), 0);
  item_od_obj_t first = Det(100, 100, 200, 120, 0.9f, 7);
  // More than four points, to show that merging rewrites the first four as corners and leaves the
  // count and the points after them as they were.
  first.point_num = 6;
  first.points[4] = PackOdPoint(11, 12);
  item_od_obj_t second = Det(250, 104, 350, 124, 0.4f, 8);
  item_od_obj_t third = Det(50, 130, 150, 150, 0.3f, 9);
  third.point_num = 4;
  third.points[0] = PackOdPoint(1, 2);
  // The boxes go in from bottom to top and right to left, so the expected order shows that the
  // step sorts them.
  Batch batch(1920, 1080, {third, second, first});
  ASSERT_EQ(step.PostProcess(batch.entries), 0);
  // t = 20 * 0.7 = 14: 100 and 104 are a line, 130 another.
  ASSERT_EQ(Boxes(batch.Objs()),
            (std::vector<Box>{Box{100, 100, 350, 124}, Box{50, 130, 150, 150}}));
  // The merged box spans both parts: left 100 and top 100 from `first`, right 350 and bottom 124
  // from `second`. Label, confidence and point count are those of `first`.
  const item_od_obj_t& merged = batch.Objs()[0];
  EXPECT_EQ(merged.label, 7);
  EXPECT_EQ(merged.confidence, 0.9f);
  EXPECT_EQ(merged.point_num, 6);
  EXPECT_EQ(merged.points[0], PackOdPoint(100, 100));
  EXPECT_EQ(merged.points[1], PackOdPoint(350, 100));
  EXPECT_EQ(merged.points[2], PackOdPoint(350, 124));
  EXPECT_EQ(merged.points[3], PackOdPoint(100, 124));
  EXPECT_EQ(merged.points[4], PackOdPoint(11, 12));
  // A one-box line comes out unchanged, points included.
  const item_od_obj_t& alone = batch.Objs()[1];
  EXPECT_EQ(alone.label, 9);
  EXPECT_EQ(alone.point_num, 4);
  EXPECT_EQ(alone.points[0], PackOdPoint(1, 2));
}

// The second argument is the tolerance between tops, the third the largest gap within a run. In
// the first call the tops 0, 2 and 1 form one line, 60 - 10 = 50 joins and 121 - 70 = 51 starts a
// new run. In the second call the tolerance is measured from the line's first top: against the
// previous box, 5 - 3 = 2 would have joined.
TEST_F(BizBoxMergeTest, MergeLinesSplitsRunsAtTheGapAndLinesAtTheTolerance) {
  // Gap 50 from the run's right edge joins, 51 does not.
  EXPECT_EQ(Boxes(MergeLines({Det(0, 0, 10, 10), Det(60, 2, 70, 12), Det(121, 1, 130, 9)}, 2, 50)),
            (std::vector<Box>{Box{0, 0, 70, 12}, Box{121, 1, 130, 9}}));
  // Tops 0, 3, 5 with tolerance 3: the third starts a line (5 - 0 > 3).
  EXPECT_EQ(Boxes(MergeLines({Det(0, 5, 10, 15), Det(0, 0, 10, 10), Det(20, 3, 30, 13)}, 3, 100)),
            (std::vector<Box>{Box{0, 0, 30, 13}, Box{0, 5, 10, 15}}));
  EXPECT_TRUE(MergeLines({}, 3, 100).empty());
}

struct ReadCase {
  const char* json;
  int32_t ret;
  std::vector<std::string> messages;
};

// A wrong filter_rect or expand_ratio refuses the document with -1, while a wrong
// h_ratio_threshold or expand is only logged. Inside the arrays integers are accepted as numbers,
// but the lone h_ratio_threshold has to be written as a float, so 1 is refused there.
TEST_F(BizBoxMergeTest, ReadParamsOfBothSteps) {
  const std::vector<ReadCase> merge_cases = {
      {R"({"filter_rect": [1, 2, 3]})", -1, {"Invalid filter_rect format!\n"}},
      {R"({"filter_rect": [1, 2, 3, "4"]})", -1, {"Invalid filter_rect format!\n"}},
      {R"({"filter_rect": {"left": 1}})", -1, {"Invalid filter_rect format!\n"}},
      {R"({"h_ratio_threshold": 1})", 0, {"Invalid h_ratio_threshold format!\n"}},
      {R"({"h_ratio_threshold": 0.5, "filter_rect": [0, 0.25, 1, 1e3]})", 0, {}},
      // Not a key of this step.
      {R"({"expand_ratio": [1]})", 0, {}},
  };
  for (const auto& c : merge_cases) {
    BizBOXMERGE step;
    TakeLines();
    EXPECT_EQ(Read(step, c.json), c.ret) << c.json;
    EXPECT_EQ(TakeMessages(), c.messages) << c.json;
  }
  // The table checks codes and messages only; this second read shows that mixed integers and
  // floats arrive as floats, with 1e3 stored as 1000.
  BizBOXMERGE read;
  ASSERT_EQ(Read(read, R"({"h_ratio_threshold": 0.5, "filter_rect": [0, 0.25, 1, 1e3]})"), 0);
  EXPECT_EQ(read.rules.h_ratio_threshold, 0.5f);
  EXPECT_EQ(read.rules.filter_rect[1], 0.25f);
  EXPECT_EQ(read.rules.filter_rect[3], 1000.0f);

  const std::vector<ReadCase> osd_cases = {
      {R"({"expand_ratio": [2, 0.05, 1]})", -1, {"Invalid expand_ratio format!\n"}},
      {R"({"expand_ratio": 2})", -1, {"Invalid expand_ratio format!\n"}},
      {R"({"filter_rect": []})", -1, {"Invalid filter_rect format!\n"}},
      {R"({"expand": "x", "expand_ratio": [2, 0.05]})", 0, {"Invalid expand format!\n"}},
      {R"({"expand": 0})", 0, {}},
  };
  for (const auto& c : osd_cases) {
    BizOSDBOX step;
    TakeLines();
    EXPECT_EQ(Read(step, c.json), c.ret) << c.json;
    EXPECT_EQ(TakeMessages(), c.messages) << c.json;
  }
  BizOSDBOX osd;
  // 0 is a valid value for expand and turns widening off, as the OSD table further down uses it.
  ASSERT_EQ(Read(osd, R"({"expand": 0, "expand_ratio": [2, 0.05]})"), 0);
  EXPECT_EQ(osd.expand, 0);
  EXPECT_EQ(osd.expand_ratio[0], 2.0f);
  EXPECT_EQ(osd.expand_ratio[1], 0.05f);
}

TEST_F(BizBoxMergeTest, OsdBoxSortsWidensAndEvensBoxes) {
  struct Case {
    const char* name;
    const char* json;
    std::vector<item_od_obj_t> in;
    std::vector<Box> want;
  };
  // Edges are inclusive, so a width is right - left + 1. In the first row 100 - 20 = 80 and 300 +
  // 20 = 320 give 241, and the right edge moves to 321 for an even 242; 300 to 330 is 31 high, so
  // the bottom moves to 331. In the clamps row the top 1 - 2 = -1 is raised to 2 and the bottom
  // becomes 32, again 31 high, so it ends at 33.
  const std::vector<Case> cases = {
      // dx 4 raised to 20, m 0; inclusive 241 x 31 made even.
      {"widened", R"({"filter_rect": [0.8, 0.8, 1.0, 1.0]})", {Det(100, 300, 300, 330)},
       {Box{80, 300, 321, 331}}},
      // The default rectangle holds this box's centre.
      {"default rectangle", "{}", {Det(100, 300, 300, 330)}, {}},
      {"label 0 narrow dropped", "{}", {Det(0, 0, 60, 20, 0.5f, 0)}, {}},
      {"label 2 narrow kept", R"({"expand": 0})", {Det(0, 0, 60, 20, 0.5f, 2)},
       {Box{0, 0, 61, 21}}},
      {"top then left", R"({"expand": 0})",
       {Det(500, 11, 601, 42), Det(300, 10, 401, 41), Det(100, 11, 201, 42)},
       {Box{300, 10, 401, 41}, Box{100, 11, 201, 42}, Box{500, 11, 601, 42}}},
      // right + 1 would be W: inward.
      {"inward at the right edge", R"({"expand": 0})", {Det(1819, 100, 1919, 121)},
       {Box{1819, 100, 1918, 121}}},
      // Clamped to 2 and W - 2 = 1918, then evened; m 2 moves top and bottom.
      {"clamps", R"({"expand_ratio": [2.0, 0.02]})", {Det(5, 1, 1915, 30)},
       {Box{2, 2, 1919, 33}}},
  };
  for (const auto& c : cases) {
    BizOSDBOX step;
    ASSERT_EQ(Read(step, c.json), 0) << c.name;
    EXPECT_EQ(Run(step, 1920, 1080, c.in), c.want) << c.name;
  }
  BizOSDBOX step;
  // With no picture height there is nothing to measure the height ratio against, so the box is
  // dropped.
  EXPECT_TRUE(Run(step, 1920, 0, {Det(0, 0, 200, 20, 0.5f, 2)}).empty());
}

// Run checks the return code itself, so its result is ignored here. `merge` is used without a Read
// and so runs on its initial settings.
TEST_F(BizBoxMergeTest, RandomBoxesAndJsonNeverCrash) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> coord(-32768, 32767);
  BizBOXMERGE merge;
  BizOSDBOX osd;
  // Factors of 1e30 push the widened edges and the filter rectangle far beyond the range of int,
  // which tests the way back to 16-bit coordinates.
  ASSERT_EQ(Read(osd, R"({"expand_ratio": [1e30, 1e30], "filter_rect": [-1e30, 0, 1e30, 0]})"), 0);
  for (int round = 0; round < 100; ++round) {
    std::vector<item_od_obj_t> objs;
    for (int i = 0; i < 30; ++i) objs.push_back(Det(coord(rng), coord(rng), coord(rng), coord(rng)));
    Run(merge, coord(rng), coord(rng), objs);
    Run(osd, coord(rng), coord(rng), objs);
  }
  const char* values[] = {"1", "1.5", "[]", "[1, 2, 3, 4]", "[1, 2]", "\"x\"", "{}", "[1e300, 1, 1, 1]"};
  const char* keys[] = {"h_ratio_threshold", "filter_rect", "expand", "expand_ratio"};
  // The bounds are the last indexes of the two arrays above, eight values and four keys, and have
  // to change with them.
  std::uniform_int_distribution<size_t> value(0, 7);
  std::uniform_int_distribution<size_t> key(0, 3);
  for (int round = 0; round < 200; ++round) {
    // Both keys can be the same, which makes a document with a duplicate key.
    std::string json = std::string("{\"") + keys[key(rng)] + "\": " + values[value(rng)] + ", \"" +
                       keys[key(rng)] + "\": " + values[value(rng)] + "}";
    BizBOXMERGE m;
    BizOSDBOX o;
    const int32_t a = Read(m, json.c_str());
    const int32_t b = Read(o, json.c_str());
    EXPECT_TRUE(a == 0 || a == -1) << json;
    EXPECT_TRUE(b == 0 || b == -1) << json;
  }
}

}  // namespace biz_box_merge_test
