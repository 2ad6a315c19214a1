/*
 * Exercises a detection filter that keeps only the wanted classes. A step gets its settings from
 * JSON through ReadParams or straight into its fields, then PostProcess works on a batch of
 * entries, each carrying a wide-character text and its own detection list. The tests compare the
 * labels left and the log lines, which TakeLines hands over and clears, so it is called just
 * before an action to drop earlier output. The two static helpers, one turning wide text into
 * UTF-8 and one pulling type names out of it, are also tested directly.
 */
#include "business_steps/biz_class_filter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "biz_test_records.h"
#include "ox_test_fixture.h"

namespace biz_class_filter_test {

using biz_test::Det;
using Lines = std::vector<ox_test::LogLine>;

// Entries over items with region (10, 20) .. (110, 220) and the given texts.
struct Entries {
  std::vector<item_in_t> items;
  std::vector<item_alg_t> entries;

  // Both vectors get their full size first, because each entry keeps a raw pointer into items and
  // a later growth would leave it dangling. Copying an Entries would leave the copy pointing into
  // the original's items. Every entry owns a separate result holding a copy of objs, so a change
  // to one does not show in another.
  Entries(const std::vector<std::wstring>& texts, const std::vector<item_od_obj_t>& objs)
      : items(texts.size()), entries(texts.size()) {
    for (size_t i = 0; i < texts.size(); ++i) {
      items[i].rect = qvivs_image_rect_t{{10, 20}, {110, 220}};
      items[i].text = texts[i];
      entries[i].item = &items[i];
      entries[i].od_result = std::make_shared<item_od_out_t>();
      entries[i].od_result->objs = objs;
    }
  }
  std::vector<int32_t> Labels(size_t i) const {
    std::vector<int32_t> out;
    for (const auto& o : entries[i].od_result->objs) out.push_back(o.label);
    return out;
  }
};

// Widens char by char without decoding, so it is right for ASCII only; the test with Chinese
// characters therefore uses a wide literal.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Detections of labels 0, 1 and 2.
std::vector<item_od_obj_t> ThreeLabels() {
  // Box and confidence are the same throughout, so only the label can decide which detections
  // stay.
  return {Det(0, 0, 5, 5, 0.5f, 0), Det(0, 0, 5, 5, 0.5f, 1), Det(0, 0, 5, 5, 0.5f, 2)};
}

class BizClassFilterTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    // A label is an index into this list: 0 is car, 1 is bus, 2 is truck, and 3 is already out of
    // bounds.
    step_.clsBusiness_list = {"car", "bus", "truck"};
  }
  // A parse error is recorded without ending the test, and ReadParams still runs on the document.
  int32_t Read(BizCLASSFILTER& step, const char* json) {
    rapidjson::Document doc;
    doc.Parse(json);
    EXPECT_FALSE(doc.HasParseError()) << json;
    return step.ReadParams(doc);
  }
  BizCLASSFILTER step_;
};

TEST_F(BizClassFilterTest, ReadParamsTable) {
  struct Case {
    const char* json;
    int32_t ret;
    std::vector<std::string> messages;
  };
  // One element of the wrong type refuses its whole list: the 3 after "car" gives -1 just as a
  // plain string in place of the list does.
  const std::vector<Case> cases = {
      {R"({"clsBusiness_list": ["car", "bus"], "clsSave_list": ["bus"],
           "whole_img_name": "all", "whole_img_index": 9})", 0, {}},
      {R"({"clsBusiness_list": "car"})", -1, {"Invalid clsBusiness_list format!\n"}},
      {R"({"clsBusiness_list": ["car", 3]})", -1, {"Invalid clsBusiness_list format!\n"}},
      {R"({"clsSave_list": [null]})", -1, {"Invalid clsSave_list format!\n"}},
      {R"({"whole_img_name": 1})", -1, {"Invalid whole_img_name format!\n"}},
      {R"({"whole_img_index": "4"})", -1, {"Invalid whole_img_index format!\n"}},
  };
  for (const auto& c : cases) {
    BizCLASSFILTER step;
    TakeLines();
    EXPECT_EQ(Read(step, c.json), c.ret) << c.json;
    std::vector<std::string> messages;
    for (const auto& line : TakeLines()) messages.push_back(line.second);
    EXPECT_EQ(messages, c.messages) << c.json;
  }
  // The table checks only return codes and messages, so the good configuration is read once more
  // to check the stored values.
  BizCLASSFILTER step;
  ASSERT_EQ(Read(step, R"({"clsBusiness_list": ["car", "bus"], "clsSave_list": ["bus"],
                            "whole_img_name": "all", "whole_img_index": 9})"), 0);
  EXPECT_EQ(step.clsBusiness_list, (std::vector<std::string>{"car", "bus"}));
  EXPECT_EQ(step.clsSave_list, (std::vector<std::string>{"bus"}));
  EXPECT_EQ(step.whole_img_name, "all");
  EXPECT_EQ(step.whole_img_index, 9);
  BizCLASSFILTER defaults;
  // These are the UTF-8 bytes of U+5168 U+56FE, written as escapes so that the check does not
  // depend on the source encoding.
  EXPECT_EQ(defaults.whole_img_name, "\xE5\x85\xA8\xE5\x9B\xBE");
  EXPECT_EQ(defaults.whole_img_index, 4);
}

TEST_F(BizClassFilterTest, WantedNamesTable) {
  struct Case {
    const char* name;
    std::vector<std::string> save;
    std::wstring text;
    std::vector<int32_t> want;
  };
  // The wanted names come from the entry's text if it names any, else from the save list, else
  // from the whole class list. With "bus" saved and "truck" in the text, only label 2 stays. An
  // empty list in the text counts as no request, so "bus" applies again.
  const std::vector<Case> cases = {
      {"class list", {}, L"", {0, 1, 2}},
      {"save list", {"bus"}, L"", {1}},
      {"item list over the save list", {"bus"}, Wide(R"({"objectTypeList": ["truck"]})"), {2}},
      {"empty names skipped", {}, Wide(R"( {"objectTypeList": ["", "car", 5]} )"), {0}},
      {"empty item list", {"bus"}, Wide(R"({"objectTypeList": []})"), {1}},
  };
  for (const auto& c : cases) {
    // step_ is shared by the cases, so the save list must be set anew even when it is empty.
    step_.clsSave_list = c.save;
    Entries entries({c.text}, ThreeLabels());
    ASSERT_EQ(step_.PostProcess(entries.entries), 0) << c.name;
    EXPECT_EQ(entries.Labels(0), c.want) << c.name;
  }
}

TEST_F(BizClassFilterTest, WholePictureNameGivesOneDetectionOfTheRegion) {
  // The second name equals the default whole_img_name once converted to UTF-8. It wins over "car":
  // the three detections give way to a single one.
  Entries entries({L"{\"objectTypeList\": [\"car\", \"\u5168\u56FE\"]}"}, ThreeLabels());
  ASSERT_EQ(step_.PostProcess(entries.entries), 0);
  const auto& objs = entries.entries[0].od_result->objs;
  ASSERT_EQ(objs.size(), 1u);
  const item_od_obj_t& whole = objs[0];
  EXPECT_EQ(whole.rect.ul.x, 10);
  EXPECT_EQ(whole.rect.lr.y, 220);
  EXPECT_EQ(whole.point_num, 4);
  // The corners run from the upper left through the upper right, built from (10, 20) and (110,
  // 220). Unequal sides make a swapped x and y show up.
  EXPECT_EQ(whole.points[0], PackOdPoint(10, 20));
  EXPECT_EQ(whole.points[1], PackOdPoint(110, 20));
  EXPECT_EQ(whole.points[2], PackOdPoint(110, 220));
  EXPECT_EQ(whole.points[3], PackOdPoint(10, 220));
  EXPECT_EQ(whole.points[4], 0u);
  // The label is the default whole_img_index, not an index into the three class names.
  EXPECT_EQ(whole.label, 4);
  EXPECT_EQ(whole.confidence, 1.0f);
  EXPECT_EQ(whole.ext[0], 0);
}

TEST_F(BizClassFilterTest, ErrorsEndTheBatchTable) {
  struct Case {
    const char* name;
    std::wstring text;
    std::vector<item_od_obj_t> objs;
    std::vector<int32_t> first;  // the failing entry's detections afterwards
    Lines lines;
  };
  // A failing entry ends the batch, yet PostProcess still returns 0, so the log is the only
  // signal. Unknown names are reported by their place in the list, here 0 and 2, before the entry
  // is left empty. A bad label keeps what was accepted before it: labels 0, 3, 1 leave just 0, as
  // the 1 is not reached.
  const std::vector<Case> cases = {
      {"unknown name", Wide(R"({"objectTypeList": ["plane"]})"), ThreeLabels(), {},
       {{"Error", "0th carrierCls  ERROR\n"}}},
      {"unknown names", Wide(R"({"objectTypeList": ["plane", "car", "ship"]})"), ThreeLabels(), {},
       {{"Error", "0th carrierCls  ERROR\n"}, {"Error", "2th carrierCls  ERROR\n"}}},
      {"not JSON", L"word", ThreeLabels(), {}, {{"Error", "parseWideString error, error index:2\n"}}},
      {"no type list", L"{}", ThreeLabels(), {}, {{"Error", "parseWideString error, error index:3\n"}}},
      {"list not an array", Wide(R"({"objectTypeList": "car"})"), ThreeLabels(), {},
       {{"Error", "parseWideString error, error index:3\n"}}},
      {"root not an object", L"[1]", ThreeLabels(), {},
       {{"Error", "parseWideString error, error index:3\n"}}},
      {"label out of bounds", L"",
       {Det(0, 0, 5, 5, 0.5f, 0), Det(0, 0, 5, 5, 0.5f, 3), Det(0, 0, 5, 5, 0.5f, 1)}, {0},
       {{"Error", "obj_type is out of bounds\n"}}},
      {"negative label", L"",
       {Det(0, 0, 5, 5, 0.5f, 2), Det(0, 0, 5, 5, 0.5f, -1)}, {2},
       {{"Error", "obj_type is out of bounds\n"}}},
  };
  for (const auto& c : cases) {
    // The later entry keeps its detections untouched.
    Entries entries({c.text, L""}, c.objs);
    // Label 7 has no class name, so had this entry been processed it would have been dropped with
    // an error of its own.
    entries.entries[1].od_result->objs = {Det(0, 0, 5, 5, 0.5f, 7)};
    TakeLines();
    ASSERT_EQ(step_.PostProcess(entries.entries), 0) << c.name;
    EXPECT_EQ(entries.Labels(0), c.first) << c.name;
    EXPECT_EQ(entries.Labels(1), (std::vector<int32_t>{7})) << c.name;
    EXPECT_EQ(TakeLines(), c.lines) << c.name;
  }
  // Without a class list no label can be named, so the detections are cleared with one error.
  BizCLASSFILTER empty;
  Entries entries({L""}, ThreeLabels());
  TakeLines();
  ASSERT_EQ(empty.PostProcess(entries.entries), 0);
  EXPECT_TRUE(entries.Labels(0).empty());
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "this->clsBusiness_list_ is NULL\n"}}));
}

TEST_F(BizClassFilterTest, SeededParamsFailOnlyWithTheirLines) {
  std::mt19937 rng(109);
  // Each value is valid JSON by itself, so the parse succeeds and only ReadParams can refuse the
  // document.
  const std::vector<std::string> values = {"[\"car\", \"bus\"]", "[]", "[1]", "\"car\"", "3", "-1",
                                           "2.5", "null", "{}", "[\"a\", null]", "\"\""};
  const std::vector<std::string> keys = {"clsBusiness_list", "clsSave_list", "whole_img_name",
                                         "whole_img_index"};
  std::uniform_int_distribution<size_t> pick_value(0, values.size() - 1);
  std::uniform_int_distribution<size_t> pick_key(0, keys.size() - 1);
  for (int round = 0; round < 200; ++round) {
    std::string json = "{";
    // Three draws from four keys can repeat a key, so duplicate members are covered too.
    for (int k = 0; k < 3; ++k) {
      if (k > 0) json += ", ";
      json += "\"" + keys[pick_key(rng)] + "\": " + values[pick_value(rng)];
    }
    json += "}";
    BizCLASSFILTER step;
    TakeLines();
    const int32_t ret = Read(step, json.c_str());
    const Lines lines = TakeLines();
    if (ret == 0) {
      EXPECT_TRUE(lines.empty()) << json;
    } else {
      EXPECT_EQ(ret, -1) << json;
      // Reading stops at the first bad key, so there is one line even when several values are
      // wrong.
      ASSERT_EQ(lines.size(), 1u) << json;
      EXPECT_EQ(lines[0].second.rfind("Invalid ", 0), 0u) << json;
    }
    // Whatever was read, a batch runs.
    Entries entries({L"", L"{\"objectTypeList\": [\"bus\"]}"}, ThreeLabels());
    EXPECT_EQ(step.PostProcess(entries.entries), 0) << json;
  }
}

TEST_F(BizClassFilterTest, WideToUtf8Table) {
  struct Case {
    std::wstring in;
    std::string out;
  };
  // The values sit on both sides of the length limits: 0x7F takes one byte and 0x80 two, 0x7FF two
  // and 0x800 three. 0xE9 splits into 00011 and 101001, giving C3 A9. A lone surrogate is encoded
  // like other three-byte values, while values above 0x10FFFF or negative are dropped and their
  // neighbours kept. The large values need a wchar_t of 32 bits.
  const std::vector<Case> cases = {
      {std::wstring(1, static_cast<wchar_t>(0x41)), "\x41"},
      {std::wstring(1, static_cast<wchar_t>(0xE9)), "\xC3\xA9"},
      {std::wstring(1, static_cast<wchar_t>(0x5168)), "\xE5\x85\xA8"},
      {std::wstring(1, static_cast<wchar_t>(0x1F600)), "\xF0\x9F\x98\x80"},
      {std::wstring(1, static_cast<wchar_t>(0x7F)), "\x7F"},
      {std::wstring(1, static_cast<wchar_t>(0x80)), "\xC2\x80"},
      {std::wstring(1, static_cast<wchar_t>(0x7FF)), "\xDF\xBF"},
      {std::wstring(1, static_cast<wchar_t>(0x800)), "\xE0\xA0\x80"},
      {std::wstring(1, static_cast<wchar_t>(0xD800)), "\xED\xA0\x80"},
      {std::wstring(1, static_cast<wchar_t>(0x10FFFF)), "\xF4\x8F\xBF\xBF"},
      {std::wstring{static_cast<wchar_t>(0x41), static_cast<wchar_t>(0x110000),
                    static_cast<wchar_t>(-1), static_cast<wchar_t>(0x42)},
       "AB"},
      {std::wstring(), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BizCLASSFILTER::WideToUtf8(c.in), c.out);
  }
}

TEST_F(BizClassFilterTest, RandomTextsParseOrFailWithTheirCodes) {
  std::mt19937 rng(12);
  // The range runs past 0x10FFFF so that values outside Unicode occur as well.
  std::uniform_int_distribution<uint32_t> code_point(0, 0x12FFFF);
  std::uniform_int_distribution<int> length(0, 64);
  std::uniform_int_distribution<int> pick(0, 3);
  const std::wstring pieces[] = {L"{", L"}", L"[", L"]", L"\"objectTypeList\"", L":", L",",
                                 L"\"car\"", L" "};
  std::vector<std::string> types;
  for (int round = 0; round < 300; ++round) {
    std::wstring text;
    const int n = length(rng);
    for (int i = 0; i < n; ++i) {
      if (pick(rng) == 0) {
        text.push_back(static_cast<wchar_t>(code_point(rng)));
      } else {
        // The 9 is the number of pieces and must change with the array.
        text += pieces[static_cast<size_t>(code_point(rng) % 9)];
      }
    }
    const int32_t code = BizCLASSFILTER::parseWideString(text, &types);
    EXPECT_TRUE(code == 0 || code == 2 || code == 3);
    // types is reused between rounds, so this also shows that a failed parse clears the names of
    // an earlier success.
    if (code != 0) {
      EXPECT_TRUE(types.empty());
    }
  }
  // Deep nesting is refused by the reader's depth limit, as a parse error,
  // without recursion.
  const std::wstring deep = std::wstring(200000, L'[') + std::wstring(200000, L']');
  EXPECT_EQ(BizCLASSFILTER::parseWideString(deep, &types), 2);
  // Here the nesting sits inside the wanted key and is never closed.
  const std::wstring open = L"{\"objectTypeList\": " + std::wstring(100000, L'[');
  EXPECT_EQ(BizCLASSFILTER::parseWideString(open, &types), 2);
}

}  // namespace biz_class_filter_test
