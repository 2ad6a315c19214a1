/*
 * Checks four box-changing steps against worked boxes: two make a box square, one grows it by a
 * rate and one turns it into a tall strip. Three of them change the input record's rect in
 * PreProcess. The outgoing square step instead notes the picture size in PreProcess and changes
 * detection objects in PostProcessWithQvpipe, so its tests call the two in that order. The
 * fixture's Read feeds JSON to ReadParams, and Run passes a single record through a step.
 */
#include "business_steps/biz_roi_expand.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "biz_roi_test_box.h"
#include "biz_test_records.h"
#include "engine/operator_class_registry.h"
#include "ox_test_fixture.h"

namespace biz_roi_expand_test {

using Lines = std::vector<ox_test::LogLine>;

using biz_roi_test::Box;

item_in_t ExpandItem(int width, int height, const Box& b) {
  item_in_t item;
  item.image.image_info.width = width;
  item.image.image_info.height = height;
  item.rect = biz_roi_test::RectOfBox(b);
  return item;
}

Box RectOf(const item_in_t& item) { return biz_roi_test::BoxOf(item.rect); }

Box RectOf(const qvpipe_od_object_t& o) {
  return Box{o.rect.left, o.rect.top, o.rect.right, o.rect.bottom};
}

void SetRect(qvpipe_od_object_t& o, const Box& b) {
  o.rect = qvpipe_rect_s16_t{static_cast<int16_t>(b.x0), static_cast<int16_t>(b.y0),
                             static_cast<int16_t>(b.x1), static_cast<int16_t>(b.y1)};
}

// An object-list record as the detection container delivers it.
struct ExpandOd : biz_test::OdRecord {
  // Size and type mark the record as a detection output; the outgoing step looks for such a mark
  // before it touches the objects, as the test with the mask shows.
  explicit ExpandOd(size_t capacity) : biz_test::OdRecord(capacity) {
    record.size = QVPIPE_OUTPUT_OD_SIZE;
    record.struct_type = QVPIPE_STRUCT_TYPE_OD;
  }
};

class BizRoiExpandTest : public ox_test::OxLogTest {
 protected:
  int32_t Read(BizBASE& step, const char* json) {
    rapidjson::Document doc;
    doc.Parse(json);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns one.
    EXPECT_FALSE(doc.HasParseError()) << json;
    return step.ReadParams(doc);
  }
  // One record through `step`; its rect afterwards.
  Box Run(BizBASE& step, int width, int height, const Box& in) {
    std::vector<item_in_t> items{ExpandItem(width, height, in)};
    EXPECT_EQ(step.PreProcess(items), 0);
    EXPECT_EQ(items.size(), 1u);
    return RectOf(items[0]);
  }
};

TEST_F(BizRoiExpandTest, EveryStepIsMadeByItsName) {
  for (const char* name :
       {"BizROIEXPANDSQUAREIN", "BizROIEXPANDSQUAREOUT", "BizROIEXPANDRATE", "BizROIEXPAND"}) {
    EXPECT_NE(CreateOperatorInstance<BizBASE>(name, nullptr), nullptr) << name;
  }
  BizROIEXPANDRATE rate;
  EXPECT_EQ(rate.expand_rate, 0.3f);
  EXPECT_EQ(rate.offset_rate, 0.5f);
}

// --- squaring ---

TEST_F(BizRoiExpandTest, SquareInTable) {
  struct Case {
    const char* label;
    int width, height;
    Box in, out;
  };
  // The side is the longer edge rounded down to a multiple of 16, laid around the centre: 100..300
  // by 100..200 gives 200, then 192, so 200 +- 96 and 150 +- 96. A side of 1600 is limited by the
  // height 1080, which rounds to 1072. A square that sticks out is shifted, not cut: 214..1286
  // becomes 7..1079. In a picture narrower than the side, x is cut to 0..99 while y keeps its 480.
  const Case cases[] = {
      {"side 200 rounds to 192", 1920, 1080, {100, 100, 300, 200}, {104, 54, 296, 246}},
      {"side under 16 is a point at the centre",
       1920,
       1080,
       {100, 100, 110, 105},
       {105, 102, 105, 102}},
      {"point clamped to the top-left", 1920, 1080, {-10, -10, 0, 2}, {0, 0, 0, 0}},
      {"point clamped to the bottom-right",
       1920,
       1080,
       {1915, 1075, 1925, 1085},
       {1919, 1079, 1919, 1079}},
      {"taller than the picture, centre high",
       1920,
       1080,
       {500, -400, 600, 1200},
       {14, 0, 1086, 1072}},
      {"taller than the picture, centre low", 1920, 1080, {500, 0, 600, 1500}, {14, 7, 1086, 1079}},
      {"pushed inside at the right", 640, 480, {600, 100, 639, 200}, {543, 102, 639, 198}},
      {"picture narrower than the side", 100, 1080, {10, 10, 50, 500}, {0, 15, 99, 495}},
      {"picture without pixels", 0, 1080, {10, 10, 50, 500}, {10, 10, 50, 500}},
  };
  for (const Case& c : cases) {
    BizROIEXPANDSQUAREIN step;
    EXPECT_EQ(Run(step, c.width, c.height, c.in), c.out) << c.label;
  }
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(BizRoiExpandTest, SquareOutReadsOneClassOrAList) {
  struct Case {
    const char* json;
    int32_t result;
    int32_t coarse_type;
    std::vector<int32_t> list;
    Lines lines;
  };
  const Lines bad = {{"Error", "Invalid coarse_type format!\n"}};
  // Without the key the class is 0. A refused value returns -1 and leaves the class at 0 and the
  // list empty, even when the first element was a good 2. 2.0 is refused because an integer is
  // wanted.
  const Case cases[] = {
      {"{}", 0, 0, {}, {}},
      {R"({"coarse_type": 3})", 0, 3, {}, {}},
      {R"({"coarse_type": -2})", 0, -2, {}, {}},
      {R"({"coarse_type": [2, 5]})", 0, 0, {2, 5}, {}},
      {R"({"coarse_type": "x"})", -1, 0, {}, bad},
      {R"({"coarse_type": 2.0})", -1, 0, {}, bad},
      {R"({"coarse_type": [2, "5"]})", -1, 0, {}, bad},
      {R"({"coarse_type": [2, 1.5]})", -1, 0, {}, bad},
  };
  for (const Case& c : cases) {
    BizROIEXPANDSQUAREOUT step;
    EXPECT_EQ(Read(step, c.json), c.result) << c.json;
    EXPECT_EQ(step.coarse_type, c.coarse_type) << c.json;
    EXPECT_EQ(step.coarse_type_list, c.list) << c.json;
    EXPECT_EQ(TakeLines(), c.lines) << c.json;
  }
}

TEST_F(BizRoiExpandTest, SquareOutSquaresTheChosenClassesOnly) {
  const Box box = {100, 100, 300, 200};
  const Box squared = {104, 54, 296, 246};
  struct Case {
    const char* json;
    std::vector<bool> changed;  // classes 0, 2, 3, 5
  };
  // A list replaces the single class: with [2, 5] class 0 is left alone although coarse_type still
  // reads 0.
  const Case cases[] = {
      {"{}", {true, false, false, false}},
      {R"({"coarse_type": 3})", {false, false, true, false}},
      {R"({"coarse_type": [2, 5]})", {false, true, false, true}},
  };
  for (const Case& c : cases) {
    BizROIEXPANDSQUAREOUT step;
    ASSERT_EQ(Read(step, c.json), 0);
    // The last record's picture counts.
    std::vector<item_in_t> items{ExpandItem(64, 64, box), ExpandItem(1920, 1080, box)};
    // Under the first record's 64 x 64 size the square could not come out as expected, so the
    // result shows which size was kept. PreProcess itself must leave the rect as it is.
    ASSERT_EQ(step.PreProcess(items), 0);
    EXPECT_EQ(RectOf(items[0]), box);
    ExpandOd od(4);
    const int32_t classes[] = {0, 2, 3, 5};
    for (int32_t cls : classes) {
      qvpipe_od_object_t& o = od.Add(cls, 40 + cls, 4);
      SetRect(o, box);
      o.confidence = 0.25f;
    }
    std::vector<void*> outputs{&od.record};
    ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
    for (size_t i = 0; i < 4; ++i) {
      const qvpipe_od_object_t& o = od.objects[i];
      EXPECT_EQ(RectOf(o), c.changed[i] ? squared : box) << c.json << " class " << classes[i];
      EXPECT_EQ(o.coarse_type, classes[i]);
      EXPECT_EQ(o.sub_type, 40 + classes[i]);
      EXPECT_EQ(o.confidence, 0.25f);
      EXPECT_EQ(o.point_num, 4);
      EXPECT_EQ(o.points[1].x, 10);
      EXPECT_EQ(o.points[1].y, 101);
    }
    EXPECT_TRUE(TakeLines().empty()) << c.json;
  }
}

TEST_F(BizRoiExpandTest, SquareOutWithANegativeClassWarnsPerObject) {
  BizROIEXPANDSQUAREOUT step;
  // The first object has class -1 too, so a plain comparison would match it. The step has to
  // refuse the negative setting instead, warn once for each object and square neither.
  ASSERT_EQ(Read(step, R"({"coarse_type": -1})"), 0);
  std::vector<item_in_t> items{ExpandItem(1920, 1080, {0, 0, 1, 1})};
  ASSERT_EQ(step.PreProcess(items), 0);
  ExpandOd od(2);
  SetRect(od.Add(-1, -1), {100, 100, 300, 200});
  SetRect(od.Add(0, 0), {100, 100, 300, 200});
  std::vector<void*> outputs{&od.record};
  EXPECT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  const Lines warning = {{"Warning", "Invalid coarse_type or sub_type format!\n"}};
  EXPECT_EQ(TakeLines(), (Lines{warning[0], warning[0]}));
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(RectOf(od.objects[i]), (Box{100, 100, 300, 200}));
}

TEST_F(BizRoiExpandTest, SquareOutBeforeAnyRecordLeavesObjectsAlone) {
  BizROIEXPANDSQUAREOUT step;
  ExpandOd od(1);
  SetRect(od.Add(0, 0), {100, 100, 300, 200});
  std::vector<void*> outputs{&od.record};
  EXPECT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(RectOf(od.objects[0]), (Box{100, 100, 300, 200}));
  // An empty call keeps the size seen before.
  std::vector<item_in_t> items{ExpandItem(1920, 1080, {0, 0, 1, 1})};
  ASSERT_EQ(step.PreProcess(items), 0);
  items.clear();
  ASSERT_EQ(step.PreProcess(items), 0);
  EXPECT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(RectOf(od.objects[0]), (Box{104, 54, 296, 246}));
}

TEST_F(BizRoiExpandTest, SquareOutSkipsRecordsThatHoldNoObjectList) {
  BizROIEXPANDSQUAREOUT step;
  std::vector<item_in_t> items{ExpandItem(1920, 1080, {0, 0, 1, 1})};
  items[0].input_index = 2;  // the picture of output 2
  ASSERT_EQ(step.PreProcess(items), 0);
  // A mask-like record whose words at 8 and 40 would pass for an object
  // array and its count.
  qvpipe_od_object_t decoy[2] = {};
  SetRect(decoy[0], {100, 100, 300, 200});
  SetRect(decoy[1], {100, 100, 300, 200});
  alignas(8) uint8_t mask[128] = {};
  const uint32_t head[2] = {128, 3};
  std::memcpy(mask, head, sizeof(head));
  qvpipe_od_object_t* pointer = decoy;
  std::memcpy(mask + 8, &pointer, sizeof(pointer));
  const int32_t count = 2;
  std::memcpy(mask + 40, &count, sizeof(count));
  ExpandOd od(1);
  SetRect(od.Add(0, 0), {100, 100, 300, 200});
  // The null entry is passed over without a log line, the mask is refused with one, and the list
  // after them is still handled: an unsuitable output must not end the loop.
  std::vector<void*> outputs{nullptr, mask, &od.record};
  EXPECT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(
      TakeLines(),
      (Lines{{"Error",
              "[BizROIEXPANDSQUAREOUT] output 1 is not a detection output, left as it is!\n"}}));
  EXPECT_EQ(RectOf(decoy[0]), (Box{100, 100, 300, 200}));
  EXPECT_EQ(RectOf(decoy[1]), (Box{100, 100, 300, 200}));
  EXPECT_EQ(RectOf(od.objects[0]), (Box{104, 54, 296, 246}));
}

// Any JSON at all: a configuration that is no object reads as empty.
TEST_F(BizRoiExpandTest, ReadParamsTakeAnyJson) {
  struct Case {
    const char* json;
    int32_t square_out, rate;
  };
  // The same text goes to both steps, so a row holds two results, and a key that belongs to the
  // other step is ignored. 4294967296 is too large for a class but fine as a rate. With a repeated
  // key the first value counts, as RapidJSON's lookup finds the first member.
  const Case cases[] = {
      {"null", 0, 0},
      {"[]", 0, 0},
      {"\"coarse_type\"", 0, 0},
      {"17", 0, 0},
      {R"({"coarse_type": {}, "expand_rate": {}})", -1, -1},
      {R"({"coarse_type": true, "expand_rate": false})", -1, -1},
      {R"({"coarse_type": 4294967296, "expand_rate": 4294967296})", -1, 0},
      {R"({"coarse_type": [[1]], "offset_rate": -1e-300})", -1, 0},
      {R"({"coarse_type": [], "expand_rate": -3.4e38})", 0, 0},
      {R"({"coarse_type": 1, "coarse_type": "x"})", 0, 0},
  };
  for (const Case& c : cases) {
    BizROIEXPANDSQUAREOUT square_out;
    EXPECT_EQ(Read(square_out, c.json), c.square_out) << c.json;
    BizROIEXPANDRATE rate;
    EXPECT_EQ(Read(rate, c.json), c.rate) << c.json;
  }
}

// --- grow by rate ---

TEST_F(BizRoiExpandTest, RateReadsBothNumbersAndRefusesOthers) {
  struct Case {
    const char* json;
    int32_t result;
    float expand, offset;
    Lines lines;
  };
  // A missing key stores 0 rather than keeping the starting 0.3 or 0.5. On a refusal nothing is
  // stored: a good expand_rate of 0.2 beside a bad offset_rate leaves 0.3 and 0.5. 1e300 is a
  // number but too large for a float.
  const Case cases[] = {
      {R"({"expand_rate": 0.3, "offset_rate": 0.5})", 0, 0.3f, 0.5f, {}},
      {"{}", 0, 0.0f, 0.0f, {}},
      {R"({"expand_rate": 1, "offset_rate": 0})", 0, 1.0f, 0.0f, {}},
      {R"({"expand_rate": 0.25})", 0, 0.25f, 0.0f, {}},
      {R"({"expand_rate": "a"})", -1, 0.3f, 0.5f, {{"Error", "Invalid expand_rate format!\n"}}},
      {R"({"expand_rate": 0.2, "offset_rate": [1]})",
       -1,
       0.3f,
       0.5f,
       {{"Error", "Invalid offset_rate format!\n"}}},
      {R"({"expand_rate": null})", -1, 0.3f, 0.5f, {{"Error", "Invalid expand_rate format!\n"}}},
      {R"({"expand_rate": 1e300})", -1, 0.3f, 0.5f, {{"Error", "Invalid expand_rate format!\n"}}},
  };
  for (const Case& c : cases) {
    BizROIEXPANDRATE step;
    EXPECT_EQ(Read(step, c.json), c.result) << c.json;
    EXPECT_EQ(step.expand_rate, c.expand) << c.json;
    EXPECT_EQ(step.offset_rate, c.offset) << c.json;
    EXPECT_EQ(TakeLines(), c.lines) << c.json;
  }
}

TEST_F(BizRoiExpandTest, RateTable) {
  struct Case {
    const char* json;
    int width, height;
    Box in, out;
  };
  // Sizes count both corners: 10..49 is 40 wide and 20..39 is 20 high. The longer one times 1.3
  // gives 52. The top-left corner moves back by the offset's share of the growth, (52 - 40) * 0.5
  // = 6 and (52 - 20) * 0.5 = 16, giving 4 and 4; the far corner is that plus 52. For the box at
  // 0..39 the start -6 is clamped to 0 before the side is added, so the far corner is 52 and not
  // 46.
  const Case cases[] = {
      // 40 x 20 grows to a side of 52, centred.
      {R"({"expand_rate": 0.3, "offset_rate": 0.5})", 1920, 1080, {10, 20, 49, 39}, {4, 4, 56, 56}},
      // Without an offset the top-left corner stays.
      {R"({"expand_rate": 0.3})", 1920, 1080, {10, 20, 49, 39}, {10, 20, 62, 72}},
      // Offset 1 anchors the square at the bottom-right (one past, as every
      // far corner of this step).
      {R"({"expand_rate": 0.3, "offset_rate": 1})",
       1920,
       1080,
       {100, 200, 139, 219},
       {88, 168, 140, 220}},
      // Cut at the picture's edges.
      {R"({"expand_rate": 0.3, "offset_rate": 0.5})", 50, 40, {10, 20, 49, 39}, {4, 4, 49, 39}},
      {R"({"expand_rate": 0.3, "offset_rate": 0.5})", 1920, 1080, {0, 0, 39, 19}, {0, 0, 52, 52}},
      // A factor beyond every picture gives the whole picture.
      {R"({"expand_rate": 1e30, "offset_rate": 0.5})",
       1920,
       1080,
       {10, 20, 49, 39},
       {0, 0, 1919, 1079}},
  };
  for (const Case& c : cases) {
    BizROIEXPANDRATE step;
    ASSERT_EQ(Read(step, c.json), 0);
    EXPECT_EQ(Run(step, c.width, c.height, c.in), c.out) << c.json;
  }
}

// --- strip ---

TEST_F(BizRoiExpandTest, StripTable) {
  struct Case {
    const char* label;
    int width, height;
    Box in, out;
  };
  // The left edge moves out by a quarter of the box width and is rounded down to even: 100 - 10 =
  // 90, and 101 - 10 = 91 also gives 90. These boxes give strips 48 or 16 wide and six times as
  // high, 288 or 96, unless the picture is lower. Two thirds of the height lie above the old
  // bottom: 520 - 192 = 328.
  const Case cases[] = {
      {"touching the top", 1920, 1080, {100, 0, 139, 19}, {90, 0, 137, 287}},
      {"low in the picture, pushed up", 1920, 1080, {100, 1000, 139, 1060}, {90, 792, 137, 1079}},
      {"middle: old bottom two thirds down", 1920, 1080, {100, 500, 139, 519}, {90, 328, 137, 615}},
      {"odd left rounded down", 1920, 1080, {101, 500, 140, 519}, {90, 328, 137, 615}},
      {"cut at the right edge", 1920, 1080, {1900, 500, 1919, 519}, {1894, 456, 1909, 551}},
      {"picture lower than the strip", 1920, 200, {100, 0, 139, 19}, {90, 0, 137, 199}},
      {"odd picture height", 1920, 201, {100, 0, 139, 19}, {90, 0, 137, 199}},
      {"pushed up in a low picture", 1920, 201, {100, 195, 139, 199}, {90, 0, 137, 199}},
  };
  // A strip that would leave the picture is shifted: 1061 - 192 = 869 would end past 1080, so it
  // starts at 1080 - 288 = 792; one that would begin above the top starts at 0. In a picture 201
  // high the height becomes the even 200, so 0..199.
  for (const Case& c : cases) {
    BizROIEXPAND step;
    EXPECT_EQ(Run(step, c.width, c.height, c.in), c.out) << c.label;
  }
}

// Wild boxes and pictures: nothing outside the arithmetic's range, and the
// crops of the squaring and rate steps start inside the picture.
TEST_F(BizRoiExpandTest, RandomBoxesStayDefined) {
  std::mt19937 rng(203);
  std::uniform_int_distribution<int> coord(-32768, 32767);
  std::uniform_int_distribution<int> size(0, 40000);
  std::uniform_real_distribution<float> rate(-3.0f, 3.0f);
  for (int round = 0; round < 2000; ++round) {
    const int width = size(rng);
    const int height = size(rng);
    const Box in = {coord(rng), coord(rng), coord(rng), coord(rng)};
    BizROIEXPANDSQUAREIN square;
    const Box s = Run(square, width, height, in);
    // A picture without pixels leaves the box as it came, so its random corners may be negative.
    if (width > 0 && height > 0) {
      EXPECT_GE(s.x0, 0);
      EXPECT_GE(s.y0, 0);
      EXPECT_LE(s.x1, width - 1);
    }
    BizROIEXPANDRATE grow;
    // The fields are set without ReadParams and may be negative: a rate of -3 turns the growth
    // factor 1 + rate into -2, and the near corner must still be clamped to 0.
    grow.expand_rate = rate(rng);
    grow.offset_rate = rate(rng);
    const Box g = Run(grow, width, height, in);
    EXPECT_GE(g.x0, 0);
    EXPECT_GE(g.y0, 0);
    EXPECT_LE(g.x1, width - 1 < 32767 ? width - 1 : 32767);
    BizROIEXPAND strip;
    const Box t = Run(strip, width, height, in);
    EXPECT_GE(t.x0, 0);
    EXPECT_GE(t.y0, 0);
  }
}

}  // namespace biz_roi_expand_test
