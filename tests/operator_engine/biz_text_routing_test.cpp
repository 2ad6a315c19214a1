/*
 * Checks two text-line steps that rewrite a vector of records in place. The shunt keeps the boxes
 * whose width to height ratio belongs to the class chosen by its mode and can print how many it
 * saw of five classes. The concatenation replaces all lines by one record holding the joined text
 * and four normalised points per character. Each test builds records with LineBox or TextLine,
 * runs PreProcess, then compares the surviving records, the captured stdout and the log lines
 * taken with TakeLines.
 */
#include "business_steps/biz_text_routing.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/operator_class_registry.h"
#include "ox_test_fixture.h"

namespace biz_text_routing_test {

using Lines = std::vector<ox_test::LogLine>;

class BizTextRoutingTest : public ox_test::OxLogTest {
 protected:
  // A parse error is reported with EXPECT because ASSERT can only be used in functions returning
  // void. The caller gets the step's own result code and has to check it.
  int32_t Read(BizBASE& step, const char* json) {
    rapidjson::Document doc;
    doc.Parse(json);
    EXPECT_FALSE(doc.HasParseError()) << json;
    return step.ReadParams(doc);
  }
};

// Only the address of this byte matters: it gives a box a non-null picture plane. It is far too
// small for a step that reads pixels.
char g_text_plane = 0;

// Corners are narrowed to 16 bits, so arguments must lie within -32768 to 32767. Without the plane
// the box is the failing input of the shunt.
item_in_t LineBox(int l, int t, int r, int b, int id, bool with_plane = true) {
  item_in_t item;
  item.rect = qvivs_image_rect_t{{static_cast<int16_t>(l), static_cast<int16_t>(t)},
                                 {static_cast<int16_t>(r), static_cast<int16_t>(b)}};
  item.rect_id = id;
  item.frame.buffer_addr1.addr1 = with_plane ? &g_text_plane : nullptr;
  return item;
}

// The report is compared byte for byte, so the spelling, the order of the counts and the final
// newline all matter.
std::string ShuntReport(int s, int l, int u, int v, int a) {
  return "========> shunt_info ========> \nshort_text_nums: " + std::to_string(s) +
         "\nlong_text_num: " + std::to_string(l) + "\nultra_long_text_nums: " + std::to_string(u) +
         "\nvertical_text_nums: " + std::to_string(v) +
         "\nabnormal_text_nums: " + std::to_string(a) + "\n";
}

// --- shunt ---

TEST_F(BizTextRoutingTest, StepsAreCreatedByTheirClassNames) {
  // The cast gives null both when the factory returns nothing and when it returns an object of
  // another class, so one check covers both.
  EXPECT_NE(
      dynamic_cast<BizTEXTSHUNT*>(CreateOperatorInstance<BizBASE>("BizTEXTSHUNT", nullptr).get()),
      nullptr);
  EXPECT_NE(
      dynamic_cast<BizTEXTCONCAT*>(CreateOperatorInstance<BizBASE>("BizTEXTCONCAT", nullptr).get()),
      nullptr);
}

TEST_F(BizTextRoutingTest, ShuntReadsItsFourKeysLogged) {
  BizTEXTSHUNT step;
  ASSERT_EQ(Read(step, R"({"shortText_lenThresh": 15, "longText_lenThresh": 2.5, "print_num": 3})"),
            0);
  // One log line is expected per key, in the order in which the step reads them and not in JSON
  // order. A wrong type or an absent key is only logged; the read still returns 0.
  EXPECT_EQ(TakeLines(), (Lines{{"Info", "param shortText_lenThresh : 15\n"},
                                {"Error", "node name longText_lenThresh is not a int!\n"},
                                {"Warning", "node name oc_mode not found!\n"},
                                {"Info", "param print_num : 3\n"}}));
  EXPECT_EQ(step.shortText_lenThresh, 15);
  // 2.5 is refused rather than cut to 2, so the default of 90 stays.
  EXPECT_EQ(step.longText_lenThresh, 90);
  EXPECT_EQ(step.oc_mode, 0);
  EXPECT_TRUE(step.print_num);
}

// Mode 0 keeps short lines, mode 1 long ones and mode 2 neither. A short line met in mode 1 is
// dropped without being counted, while ultra-long lines are counted in both modes.
TEST_F(BizTextRoutingTest, ShuntKeepsOneShapeClassAndCountsEveryLine) {
  struct Case {
    int l, t, r, b, mode;
    bool kept;
    int s, lo, u, v, a;  // the five counts
  };
  // The ratio is width over height: 199 / 19 is about 10.5 and short, 500 / 10 = 50 is long, 1000
  // / 10 = 100 is ultra-long and 10 / 30 is vertical. Zero width or a negative ratio is abnormal.
  // 0 / 0 fails every comparison, so no count moves, whereas 5 / 0 exceeds every bound and lands
  // in ultra-long.
  const Case cases[] = {
      {0, 0, 199, 19, 0, true, 1, 0, 0, 0, 0},
      {0, 0, 199, 19, 1, false, 0, 0, 0, 0, 0},  // the other mode's class
      {0, 0, 199, 19, 2, false, 0, 0, 0, 0, 0},
      {0, 0, 200, 10, 0, true, 1, 0, 0, 0, 0},  // ratio 20 is still short
      {0, 0, 200, 10, 1, false, 0, 0, 0, 0, 0},
      {0, 0, 500, 10, 1, true, 0, 1, 0, 0, 0},
      {0, 0, 900, 10, 1, true, 0, 1, 0, 0, 0},  // ratio 90 is still long
      {0, 0, 1000, 10, 0, false, 0, 0, 1, 0, 0},
      {0, 0, 1000, 10, 1, false, 0, 0, 1, 0, 0},
      {0, 0, 10, 30, 0, false, 0, 0, 0, 1, 0},
      {5, 0, 5, 10, 0, false, 0, 0, 0, 0, 1},
      {0, 10, 10, 0, 1, false, 0, 0, 0, 0, 1},  // upside down: negative ratio
      {0, 0, 0, 0, 0, false, 0, 0, 0, 0, 0},    // no number
      {0, 0, 5, 0, 1, false, 0, 0, 1, 0, 0},    // infinite
      {0, 0, 3, 5, 0, true, 1, 0, 0, 0, 0},     // single-precision 0.6 lies above 0.6
  };
  for (const Case& c : cases) {
    BizTEXTSHUNT step;
    step.oc_mode = c.mode;
    step.print_num = true;
    std::vector<item_in_t> items{LineBox(c.l, c.t, c.r, c.b, 7)};
    testing::internal::CaptureStdout();
    // The result is stored and the capture closed before the ASSERT, because a failing ASSERT
    // returns at once and would leave stdout captured.
    const int32_t result = step.PreProcess(items);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(result, 0);
    const std::string where = std::to_string(c.r - c.l) + "x" + std::to_string(c.b - c.t) +
                              " mode " + std::to_string(c.mode);
    EXPECT_EQ(items.size(), c.kept ? 1u : 0u) << where;
    EXPECT_EQ(out, ShuntReport(c.s, c.lo, c.u, c.v, c.a)) << where;
  }
}

// With the default mode 0, ratios 10 and 5 (ids 1 and 3) stay in their input order, while 0.33 (id
// 2) and 100 (id 4) go.
TEST_F(BizTextRoutingTest, ShuntKeepsOrderAndPrintsNothingByDefault) {
  BizTEXTSHUNT step;
  std::vector<item_in_t> items{LineBox(0, 0, 100, 10, 1), LineBox(0, 0, 10, 30, 2),
                               LineBox(0, 0, 50, 10, 3), LineBox(0, 0, 1000, 10, 4)};
  testing::internal::CaptureStdout();
  ASSERT_EQ(step.PreProcess(items), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].rect_id, 1);
  EXPECT_EQ(items[1].rect_id, 3);
}

TEST_F(BizTextRoutingTest, ShuntStopsAtALineWithoutPictureData) {
  BizTEXTSHUNT step;
  std::vector<item_in_t> items{LineBox(0, 0, 100, 10, 1), LineBox(0, 0, 100, 10, 2, false),
                               LineBox(0, 0, 100, 10, 3)};
  EXPECT_EQ(step.PreProcess(items), -2);
  EXPECT_EQ(TakeLines(),
            (Lines{{"Error", "[biz_text_clear_background] image or addr1 is null\n"}}));
  // On failure the vector holds only what was kept before the bad box. The valid box with id 3 is
  // lost as well, since the loop never reaches it.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].rect_id, 1);
}

// --- concatenation ---

item_in_t TextLine(const std::wstring& text, int width, int height,
                   const std::vector<item_point_f_t>& polygon, int input_index = 0) {
  // The polygon is given in pixels of a picture of this width and height, the two values the step
  // divides by.
  item_in_t item;
  item.text = text;
  item.image.image_info.width = width;
  item.image.image_info.height = height;
  item.polygon = polygon;
  item.input_index = input_index;
  return item;
}

using Points = std::vector<std::pair<float, float>>;
// Points become pairs because std::pair has value equality, which lets a whole polygon be compared
// in one EXPECT_EQ. The comparison is exact, without a tolerance.
Points PointsOf(const item_in_t& item) {
  Points out;
  for (const auto& p : item.polygon) out.emplace_back(p.x, p.y);
  return out;
}

// In a 100 x 50 picture this quad becomes kNormal: 10 / 100 and 5 / 50 give 0.1, 90 / 100 and 45 /
// 50 give 0.9. Tests that expect kNormal must therefore use that picture size.
const std::vector<item_point_f_t> kQuad = {{10, 5}, {90, 5}, {90, 45}, {10, 45}};
const Points kNormal = {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.9f, 0.9f}, {0.1f, 0.9f}};
const Points kZero(4, {0.0f, 0.0f});

// Takes pointers because an initializer list cannot hold references; the points are appended in
// argument order.
Points Repeat(std::initializer_list<const Points*> parts) {
  Points out;
  for (const Points* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

TEST_F(BizTextRoutingTest, ConcatReadsItsSeparator) {
  struct Case {
    const char* json;
    int32_t code;
    std::wstring separator;
  };
  // 8214 is hexadecimal 2016, the default separator. Code 0 means an empty separator, not a string
  // holding one null character, and a value of the wrong type falls back to the default.
  const Case cases[] = {
      {"{}", 8214, L"\x2016"},
      {R"({"sep_code": 124})", 124, L"|"},
      {R"({"sep_code": 0})", 0, L""},
      {R"({"sep_code": "|"})", 8214, L"\x2016"},
  };
  for (const Case& c : cases) {
    BizTEXTCONCAT step;
    ASSERT_EQ(Read(step, c.json), 0);
    EXPECT_EQ(step.sep_code, c.code) << c.json;
    EXPECT_EQ(step.separator, c.separator) << c.json;
  }
  // Taken once after the loop, so the four lines belong to the four cases in order.
  EXPECT_EQ(TakeLines(), (Lines{{"Warning", "node name sep_code not found!\n"},
                                {"Info", "param sep_code : 124\n"},
                                {"Info", "param sep_code : 0\n"},
                                {"Error", "node name sep_code is not a int!\n"}}));
}

TEST_F(BizTextRoutingTest, ConcatJoinsLinesWithSeparatorAndCharacterQuads) {
  BizTEXTCONCAT step;
  ASSERT_EQ(Read(step, "{}"), 0);
  std::vector<item_in_t> one{TextLine(L"ab", 100, 50, kQuad)};
  ASSERT_EQ(step.PreProcess(one), 0);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].text, L"ab");
  // Both characters get the quad of the whole line; it is not divided between them.
  EXPECT_EQ(PointsOf(one[0]), Repeat({&kNormal, &kNormal}));

  const std::vector<item_point_f_t> quad2 = {{0, 0}, {50, 0}, {50, 25}, {0, 25}};
  const Points normal2 = {{0.0f, 0.0f}, {0.5f, 0.0f}, {0.5f, 0.5f}, {0.0f, 0.5f}};
  std::vector<item_in_t> two{TextLine(L"ab", 100, 50, kQuad), TextLine(L"c", 100, 50, quad2)};
  ASSERT_EQ(step.PreProcess(two), 0);
  ASSERT_EQ(two.size(), 1u);
  // The literal is split because a hex escape takes every hex digit that follows, and the c would
  // become part of the character code.
  EXPECT_EQ(two[0].text,
            L"ab\x2016"
            L"c");
  // Two characters, one separator and one character make four quads, 16 points in all.
  EXPECT_EQ(PointsOf(two[0]), Repeat({&kNormal, &kNormal, &kZero, &normal2}));

  ASSERT_EQ(Read(step, R"({"sep_code": 0})"), 0);
  std::vector<item_in_t> three{TextLine(L"ab", 100, 50, kQuad), TextLine(L"c", 100, 50, quad2),
                               TextLine(L"", 100, 50, kQuad)};
  ASSERT_EQ(step.PreProcess(three), 0);
  EXPECT_EQ(three[0].text, L"abc");
  // With an empty separator the text gains no character, yet a zero quad still stands between
  // lines. The empty third line adds no quad of its own, only the one before it: 5 quads for 3
  // characters.
  EXPECT_EQ(PointsOf(three[0]), Repeat({&kNormal, &kNormal, &kZero, &normal2, &kZero}));

  std::vector<item_in_t> none;
  EXPECT_EQ(step.PreProcess(none), 0);
  EXPECT_TRUE(none.empty());
}

TEST_F(BizTextRoutingTest, ConcatCarriesOnlyTheFirstLinesPlaceAndPicture) {
  BizTEXTCONCAT step;
  ASSERT_EQ(Read(step, "{}"), 0);
  int control = 0;
  std::vector<item_in_t> items{TextLine(L"a", 100, 50, kQuad, 3), TextLine(L"b", 64, 32, kQuad, 4)};
  items[0].rect = qvivs_image_rect_t{{1, 2}, {30, 40}};
  // Both lines get non-default values, so a default in the result shows that the field was taken
  // from neither line.
  for (item_in_t& item : items) {
    item.frame.buffer_addr1.addr1 = &g_text_plane;
    item.control_panel = reinterpret_cast<ControlActionManager*>(&control);
    item.rect_id = 9;
    item.note = "prompt";
    item.raw_data = {1.0f};
    item.custom_data = std::make_shared<int>(5);
    item.src_object = &control;
    item.object.sub_type = 12;
  }
  ASSERT_EQ(step.PreProcess(items), 0);
  ASSERT_EQ(items.size(), 1u);
  // Bound only after PreProcess, since the step changes the vector and an earlier reference could
  // dangle.
  const item_in_t& joined = items[0];
  EXPECT_EQ(joined.input_index, 3);
  EXPECT_EQ(joined.image.image_info.width, 100);
  EXPECT_EQ(joined.image.image_info.height, 50);
  EXPECT_EQ(joined.rect.ul.y, 2);
  EXPECT_EQ(joined.rect.lr.x, 30);
  EXPECT_EQ(joined.frame.buffer_addr1.addr1, nullptr);
  EXPECT_EQ(joined.control_panel, nullptr);
  EXPECT_EQ(joined.rect_id, 0);
  EXPECT_EQ(joined.note, "");
  EXPECT_TRUE(joined.raw_data.empty());
  EXPECT_EQ(joined.custom_data, nullptr);
  EXPECT_EQ(joined.src_object, nullptr);
  EXPECT_EQ(joined.object.sub_type, 0);
}

TEST_F(BizTextRoutingTest, ConcatGivesZeroQuadsToALineWithoutShapeOrSize) {
  struct Case {
    int width, height;
    std::vector<item_point_f_t> polygon;
  };
  // A three-point polygon, a zero width and a zero height lead to the same fallback, which also
  // avoids dividing by zero.
  const Case cases[] = {
      {100, 50, {{10, 5}, {90, 5}, {90, 45}}},
      {0, 50, kQuad},
      {100, 0, kQuad},
  };
  for (const Case& c : cases) {
    BizTEXTCONCAT step;
    ASSERT_EQ(Read(step, "{}"), 0);
    std::vector<item_in_t> items{TextLine(L"xy", c.width, c.height, c.polygon),
                                 TextLine(L"z", 100, 50, kQuad)};
    // Discards the warning about the absent sep_code, so that the later check sees only what
    // PreProcess logs.
    TakeLines();
    ASSERT_EQ(step.PreProcess(items), 0);
    EXPECT_EQ(items[0].text, L"xy\x2016z");
    EXPECT_EQ(PointsOf(items[0]), Repeat({&kZero, &kZero, &kZero, &kNormal})) << c.width;
    // One warning is expected for the line, not one for each of its two characters.
    EXPECT_EQ(
        TakeLines(),
        (Lines{{"Warning", "text line without a quadrilateral or picture size: zero points\n"}}));
  }
}

// Writes -1 into the separator's quad, a value that neither the zero quad nor kNormal contains. It
// appends exactly four points, which keeps the following quads aligned with their characters.
class MarkedSeparatorConcat : public BizTEXTCONCAT {
 public:
  int32_t AppendSeparatorQuad(item_in_t& target) override {
    const item_point_f_t mark[4] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
    target.polygon.insert(target.polygon.end(), mark, mark + 4);
    return 0;
  }
};

TEST_F(BizTextRoutingTest, ConcatCallsItsQuadHooksVirtually) {
  MarkedSeparatorConcat derived;
  // Running through the base reference shows that the derived hook is reached from the inherited
  // PreProcess.
  BizBASE& step = derived;
  ASSERT_EQ(Read(step, "{}"), 0);
  std::vector<item_in_t> items{TextLine(L"a", 100, 50, kQuad), TextLine(L"b", 100, 50, kQuad)};
  ASSERT_EQ(step.PreProcess(items), 0);
  const Points mark(4, {-1.0f, -1.0f});
  EXPECT_EQ(PointsOf(items[0]), Repeat({&kNormal, &mark, &kNormal}));
}

TEST_F(BizTextRoutingTest, SeededRandomBoxesAndLinesAreRoutedAndJoinedSafely) {
  std::mt19937 rng(1970);
  // The full 16-bit range gives inverted boxes too, and widths up to 65535, which no longer fit in
  // 16 bits.
  std::uniform_int_distribution<int> coord(-32768, 32767);
  for (int round = 0; round < 200; ++round) {
    BizTEXTSHUNT shunt;
    shunt.oc_mode = static_cast<int32_t>(rng() % 3);
    std::vector<item_in_t> items;
    for (int k = 0; k < 8; ++k) {
      items.push_back(LineBox(coord(rng), coord(rng), coord(rng), coord(rng), k));
    }
    ASSERT_EQ(shunt.PreProcess(items), 0);
    ASSERT_LE(items.size(), 8u);
    BizTEXTCONCAT concat;
    // Setting the separator directly skips ReadParams and its log line.
    concat.separator = L"|";
    std::vector<item_in_t> lines;
    size_t characters = 0;
    for (int k = 0; k < 6; ++k) {
      std::vector<item_point_f_t> polygon(rng() % 6, item_point_f_t{1.0f, 2.0f});
      lines.push_back(TextLine(std::wstring(rng() % 5, L'x'), static_cast<int>(rng() % 3),
                               static_cast<int>(rng() % 3), polygon));
      // Five of the six lines are followed by a separator, which counts as a character of its own.
      characters += lines.back().text.size() + (k < 5 ? 1 : 0);
    }
    ASSERT_EQ(concat.PreProcess(lines), 0);
    // Four points per character must hold even for lines with a wrong point count or a zero size,
    // since those get zero quads.
    ASSERT_EQ(lines[0].polygon.size(), 4 * characters);
  }
  // Clears the zero-point warnings, whose number depends on the random input and is not checked.
  TakeLines();
}

}  // namespace biz_text_routing_test
