/*
 * Checks the two steps that turn recognised class indices into readable text inside an output
 * record. BizTEXTENCODE replaces each 32-bit index with the code point of the chosen dictionary,
 * and BizUNICODE2STRING then rewrites the code points as UTF-8 in the same buffer, so the two must
 * run in that order. The tests fill MemTEXT records through the fixture's helpers, call
 * PostProcessWithQvpipe and read back the buffer, the length and the character size. Others cover
 * the parameters, the change of boxes in the table scene and the contents of the dictionaries.
 */
#include "business_steps/biz_text_encode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algorithms/kie_char_table.h"
#include "business_steps/biz_text_dicts.h"
#include "container_test_doubles.h"
#include "engine/record_kinds.h"
#include "records/qvivs_text_records.h"
#include "records/qvpipe_output_records.h"

namespace biz_text_encode_test {

using Lines = std::vector<ox_test::LogLine>;
using Bytes = std::vector<uint8_t>;

class BizTextEncodeTest : public ox_test::ContainerTest {
 protected:
  int32_t Read(BizBASE& step, const char* json) {
    rapidjson::Document doc;
    doc.Parse(json);
    EXPECT_FALSE(doc.HasParseError()) << json;
    return step.ReadParams(doc);
  }
  // A MemTEXT record of `objects` texts of room for `room` characters.
  qvpipe_output_oc_t* TextRecord(int32_t objects, int32_t room) {
    // The room counts characters of 4 bytes, so a room of 2 is a buffer of 8 bytes.
    const std::string json = "{\"meta_num\": " + std::to_string(objects) +
                             ", \"string_length\": " + std::to_string(room) + "}";
    return static_cast<qvpipe_output_oc_t*>(MakeRecord("MemTEXT", json.c_str()));
  }
  static qvivs_result_text_tag& Text(qvpipe_output_oc_t* record, int32_t i) {
    return *TextRecordOf(record->meta_attr[i]);
  }
  // Appends a text of these 32-bit values, its length in bytes as the
  // container writes it.
  static void AddText(qvpipe_output_oc_t* record, const std::vector<int32_t>& values) {
    // The next free slot is taken and obj_num raised in one go. Nothing here checks limits: the
    // caller must keep to the objects and the room the record was made with.
    qvivs_result_text_tag& text = Text(record, record->obj_num++);
    // An empty vector may have a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (!values.empty())
      std::memcpy(const_cast<void*>(text.text), values.data(), values.size() * 4);
    text.text_len = static_cast<int32_t>(values.size() * 4);
  }
  // Reads n values whatever text_len says, so a test can also look at texts the step should have
  // left alone. n must not exceed the room.
  static std::vector<int32_t> Values(qvpipe_output_oc_t* record, int32_t i, size_t n) {
    const auto* p = static_cast<const int32_t*>(Text(record, i).text);
    return std::vector<int32_t>(p, p + n);
  }
  static Bytes BytesOf(qvpipe_output_oc_t* record, int32_t i, size_t n) {
    const auto* p = static_cast<const uint8_t*>(Text(record, i).text);
    return Bytes(p, p + n);
  }
};

// Dictionary types count from 1 and the array from 0. The range stops at the end of the
// dictionary, so one that is too short gives a shorter string and fails the comparison instead of
// reading past it.
std::u32string Entries(size_t dict_type, size_t from, size_t count) {
  const BizTextDict& dict = kBizTextDicts[dict_type - 1];
  std::u32string out;
  for (size_t i = from; i < from + count && i < dict.size; ++i) out += char32_t(dict.entries[i]);
  return out;
}

// --- configuration and the table scene ---

TEST_F(BizTextEncodeTest, StepsAreCreatedByTheirClassNames) {
  // The temporary shared pointer lives until the end of the full expression, long enough for the
  // cast of its raw pointer.
  EXPECT_NE(
      dynamic_cast<BizTEXTENCODE*>(CreateOperatorInstance<BizBASE>("BizTEXTENCODE", nullptr).get()),
      nullptr);
  EXPECT_NE(dynamic_cast<BizUNICODE2STRING*>(
                CreateOperatorInstance<BizBASE>("BizUNICODE2STRING", nullptr).get()),
            nullptr);
}

// A missing key logs a warning and a key of the wrong type an error, but both keep the default and
// leave the status at 0. The string "2" does not count as an integer, so dict_type stays 1.
TEST_F(BizTextEncodeTest, ReadsItsThreeKeysLoggedAndKeepsDefaultsOfWrongTypes) {
  BizTEXTENCODE step;
  ASSERT_EQ(Read(step, R"({"dict_type": 6, "scene": "table"})"), 0);
  EXPECT_EQ(TakeLines(), (Lines{{"Info", "param dict_type : 6\n"},
                                {"Info", "param scene: table\n"},
                                {"Warning", "node name model_type not found!\n"}}));
  EXPECT_EQ(step.dict_type, 6);
  EXPECT_EQ(step.scene, "table");
  EXPECT_EQ(step.model_type, "");

  BizTEXTENCODE fresh;
  ASSERT_EQ(Read(fresh, R"({"dict_type": "2", "scene": 1, "model_type": "paddle"})"), 0);
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "node name dict_type is not a int!\n"},
                                {"Error", "node name scene is not a string!\n"},
                                {"Info", "param model_type: paddle\n"}}));
  EXPECT_EQ(fresh.dict_type, 1);
  EXPECT_EQ(fresh.scene, "common");
  EXPECT_EQ(fresh.model_type, "paddle");
}

// The new top is the bottom less 0.21 of the height, and the bottom moves down by 10: for 100 to
// 200 that is 200 - 21 = 179 and 210. A box without height keeps its top and still grows by 10.
// Left and right stay as they are.
TEST_F(BizTextEncodeTest, TableSceneKeepsTheLowestPartOfEachBox) {
  struct Case {
    const char* scene;
    int16_t top, bottom, new_top, new_bottom;
  };
  const Case cases[] = {
      {"table", 100, 200, 179, 210},
      {"table", 0, 9, 7, 19},  // 9 - 1.89 = 7.11 truncates
      {"table", 50, 50, 50, 60},
      {"table", -100, -50, -60, -40},  // -60.5 truncates toward zero
      // Other scenes, the name compared exactly: the box stays.
      {"common", 100, 200, 100, 200},
      {"Table", 100, 200, 100, 200},
      {"", 0, 9, 0, 9},
  };
  for (const Case& c : cases) {
    BizTEXTENCODE step;
    step.scene = c.scene;
    // The box under test is the second item, which shows that the step goes beyond the first.
    std::vector<item_in_t> items(2);
    items[1].rect = qvivs_image_rect_t{{7, c.top}, {70, c.bottom}};
    ASSERT_EQ(step.PreProcess(items), 0);
    EXPECT_EQ(items[1].rect.ul.y, c.new_top) << c.scene << " " << c.top;
    EXPECT_EQ(items[1].rect.lr.y, c.new_bottom) << c.scene << " " << c.top;
    EXPECT_EQ(items[1].rect.ul.x, 7);
    EXPECT_EQ(items[1].rect.lr.x, 70);
  }
}

// --- dictionaries ---

TEST_F(BizTextEncodeTest, DictionariesHoldTheirSizesRunsAndPlaceholders) {
  // The sizes stand in the order of the dictionary types, from 1 to 7.
  const size_t sizes[] = {7687, 5570, 25, 8079, 188, 6625, 18385};
  for (size_t n = 0; n < kBizTextDictCount; ++n) EXPECT_EQ(kBizTextDicts[n].size, sizes[n]) << n;

  const std::u32string ascii_run =
      U"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
      U".,:;!?'_\"(){}[]<>|&~+-*/=\\@#$%^`";
  ASSERT_EQ(ascii_run.size(), 94u);
  for (size_t d : {1, 2, 4}) EXPECT_EQ(Entries(d, 0, 94), ascii_run) << d;
  // Dictionary 5 shares only the first 93 characters; its entry 93 already belongs to the Chinese
  // run checked below.
  EXPECT_EQ(Entries(5, 0, 93), ascii_run.substr(0, 93));

  EXPECT_EQ(Entries(3, 0, 25), U"0123456789-:/年月日.星期一二三四五六");
  EXPECT_EQ(Entries(5, 93, 95),
            U"《》【】年月日姓名生产有效截至止保质期合格序列号净重含量范围品批规许可限公司千米"
            U"克吨斤两磅安瓦伏升毫载一百万亿元平方兆九二三四五六七八十天焦能蛋白脂肪碳水化物纳"
            U"钾钙标准邮编电话传真身份证出货");
  EXPECT_EQ(Entries(1, 94, 7), U"。，、；：？！");
  EXPECT_EQ(Entries(1, 228, 12), U"的一国在人了有中是年和大");
  EXPECT_EQ(Entries(2, 94, 6), U"啊阿埃挨哎唉");
  EXPECT_EQ(Entries(2, 3849, 8), U"焖東芙呗順潢馨臨");
  EXPECT_EQ(Entries(2, 3848, 1), U"座");  // the last level-1 character
  EXPECT_EQ(Entries(6, 0, 18), U" '疗绚诚娇溜题贿者廖更纳加奉公一就");
  EXPECT_EQ(Entries(6, 6624, 1), U" ");
  EXPECT_EQ(Entries(7, 0, 14), U"  一乙二十丁厂七卜八人入儿");
  EXPECT_EQ(Entries(7, 16423, 2), U"ｙｚ");
  // The padding reaches the end exactly: 16425 + 1960 = 18385, the size of dictionary 7.
  EXPECT_EQ(Entries(7, 16425, 1960), std::u32string(1960, U' '));

  for (size_t i = 0; i <= 3853; ++i) ASSERT_EQ(kBizTextDicts[1].entries[i], kie_char_table[i]) << i;
  // Dictionaries 2 and 4 share their first 5533 entries. The last check of this test shows that
  // they differ at the very next one, so the common part ends there.
  EXPECT_EQ(Entries(4, 0, 5533), Entries(2, 0, 5533));

  // Every entry but the blank and padding spaces is its own character.
  for (size_t d : {1, 2, 4, 5, 6, 7}) {
    const BizTextDict& dict = kBizTextDicts[d - 1];
    std::vector<uint32_t> seen;
    for (size_t i = 0; i < dict.size; ++i) {
      if (dict.entries[i] != 0x20) seen.push_back(dict.entries[i]);
    }
    // Sorting brings equal entries side by side, where adjacent_find sees them.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << d;
  }
  EXPECT_NE(kBizTextDicts[1].entries[5533], kBizTextDicts[3].entries[5533]);
}

// --- index to code point ---

TEST_F(BizTextEncodeTest, IndicesBecomeCodePointsOfTheChosenDictionary) {
  struct Case {
    const char* model_type;
    int32_t dict_type;
    std::vector<int32_t> in, out;
  };
  const Case cases[] = {
      {"paddle", 1, {1, 11, 95}, {0x30, 0x41, 0x3002}},
      {"", 1, {1, 11}, {0x31, 0x42}},
      {"paddle", 6, {0, 2}, {0x20, 0x7597}},
      {"paddle", 7, {1, 2}, {0x20, 0x4E00}},
      {"paddle", 3, {14, 25}, {0x5E74, 0x516D}},
      {"", 0, {5, 7}, {5, 7}},
      {"paddle", 8, {5, 7}, {4, 6}},
      {"", 8, {0, 7}, {0, 7}},
      {"paddle", 1, {}, {}},
  };
  for (const Case& c : cases) {
    BizTEXTENCODE step;
    step.model_type = c.model_type;
    step.dict_type = c.dict_type;
    qvpipe_output_oc_t* record = TextRecord(2, 4);
    // A first text that is valid under each of these settings puts the one under test in second
    // place.
    AddText(record, {1, 1});
    AddText(record, c.in);
    std::vector<void*> outputs{record};
    ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0) << c.model_type << c.dict_type;
    EXPECT_EQ(Values(record, 1, c.out.size()), c.out) << c.model_type << c.dict_type;
    EXPECT_EQ(Text(record, 1).char_size, 4);
    EXPECT_EQ(Text(record, 1).text_len, static_cast<int32_t>(c.out.size() * 4));
    EXPECT_EQ(TakeLines(), Lines{});
  }
}

// Under "paddle" index 0 is the blank and has no entry. The text is searched for it before
// anything is written, so the 2 in front of the 0 also stays an index. What was converted earlier,
// in this record and the one before, is not undone, and the status is 1.
TEST_F(BizTextEncodeTest, BlankIndexFailsAndLeavesThatTextAndLaterOnesUntouched) {
  BizTEXTENCODE step;
  step.model_type = "paddle";
  qvpipe_output_oc_t* first = TextRecord(1, 4);
  qvpipe_output_oc_t* second = TextRecord(3, 4);
  AddText(first, {11});
  AddText(second, {1});
  AddText(second, {2, 0, 3});
  AddText(second, {11});
  std::vector<void*> outputs{first, second};
  EXPECT_EQ(step.PostProcessWithQvpipe(outputs), 1);
  EXPECT_EQ(TakeLines(),
            (Lines{{"Error", "blank_index error! Check the recognition conf configuration \n"}}));
  EXPECT_EQ(Values(first, 0, 1), std::vector<int32_t>{0x41});
  EXPECT_EQ(Values(second, 0, 1), std::vector<int32_t>{0x30});
  EXPECT_EQ(Values(second, 1, 3), (std::vector<int32_t>{2, 0, 3}));
  EXPECT_EQ(Text(second, 1).char_size, 0);
  EXPECT_EQ(Values(second, 2, 1), std::vector<int32_t>{11});
  EXPECT_EQ(Text(second, 2).char_size, 0);
}

// One bad index does not stop the text: in {3, 25, -1, 0} the 3 and the 0 are still replaced. The
// warning names the first bad index, 25, and -1 adds no second line. Dictionary 3 has 25 entries,
// so 24 is its last index.
TEST_F(BizTextEncodeTest, IndexOutsideTheDictionaryStaysWithOneWarningPerText) {
  BizTEXTENCODE step;
  step.dict_type = 3;
  qvpipe_output_oc_t* record = TextRecord(2, 4);
  AddText(record, {3, 25, -1, 0});
  AddText(record, {-7});
  std::vector<void*> outputs{record};
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(Values(record, 0, 4), (std::vector<int32_t>{0x33, 25, -1, 0x30}));
  EXPECT_EQ(Values(record, 1, 1), std::vector<int32_t>{-7});
  EXPECT_EQ(TakeLines(),
            (Lines{{"Warning", "class index 25 outside the dictionary of 25 entries\n"},
                   {"Warning", "class index -7 outside the dictionary of 25 entries\n"}}));
}

TEST_F(BizTextEncodeTest, LengthBeyondTheRoomIsReadOnlyWithinIt) {
  BizTEXTENCODE step;
  step.dict_type = 3;
  qvpipe_output_oc_t* record = TextRecord(1, 2);
  AddText(record, {1, 2});
  // The length claims 1000 values where the buffer holds 2. The step works on the smaller number
  // and corrects the length to 8 bytes.
  Text(record, 0).text_len = 4000;
  std::vector<void*> outputs{record};
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);  // asan: no read past the room
  EXPECT_EQ(Values(record, 0, 2), (std::vector<int32_t>{0x31, 0x32}));
  EXPECT_EQ(Text(record, 0).text_len, 8);
}

// --- code points to UTF-8 ---

TEST_F(BizTextEncodeTest, CodePointsBecomeUtf8InPlace) {
  struct Case {
    std::vector<int32_t> codes;
    Bytes bytes;
  };
  const Case cases[] = {
      {{0x4E2D, 0x6587}, {0xE4, 0xB8, 0xAD, 0xE6, 0x96, 0x87, 0x00}},
      {{0x41, 0x7F}, {0x41, 0x7F, 0x00}},
      {{0xE9, 0x7FF}, {0xC3, 0xA9, 0xDF, 0xBF, 0x00}},
      {{0x20AC, 0xFFFD}, {0xE2, 0x82, 0xAC, 0xEF, 0xBF, 0xBD, 0x00}},
      {{0x1F600, 0x10FFFF}, {0xF0, 0x9F, 0x98, 0x80, 0xF4, 0x8F, 0xBF, 0xBF, 0x00}},
      {{0xF0000, 0x41}, {0xF3, 0xB0, 0x80, 0x80, 0x41, 0x00}},
  };
  for (const Case& c : cases) {
    BizUNICODE2STRING step;
    qvpipe_output_oc_t* record = TextRecord(1, 4);
    AddText(record, c.codes);
    std::vector<void*> outputs{record};
    ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
    EXPECT_EQ(BytesOf(record, 0, c.bytes.size()), c.bytes) << c.codes[0];
    // The length counts the bytes of the text, not its characters.
    EXPECT_EQ(Text(record, 0).text_len, static_cast<int32_t>(c.bytes.size() - 1));
    // The character size is 3 whatever the real width, also for plain ASCII text.
    EXPECT_EQ(Text(record, 0).char_size, 3);
    EXPECT_EQ(TakeLines(), Lines{});
  }
}

TEST_F(BizTextEncodeTest, EmptyTextGetsOnlyItsZeroByte) {
  BizUNICODE2STRING step;
  qvpipe_output_oc_t* record = TextRecord(1, 2);
  AddText(record, {0x41424344});
  Text(record, 0).text_len = 0;
  std::vector<void*> outputs{record};
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  // On a little-endian machine the value is stored as 44 43 42 41. Only the first byte becomes 0,
  // so the other three show that nothing more was written.
  EXPECT_EQ(BytesOf(record, 0, 4), (Bytes{0x00, 0x43, 0x42, 0x41}));
  EXPECT_EQ(Text(record, 0).text_len, 0);
  EXPECT_EQ(Text(record, 0).char_size, 3);
}

TEST_F(BizTextEncodeTest, LongTextConvertsWhole) {
  BizUNICODE2STRING step;
  qvpipe_output_oc_t* record = TextRecord(1, 100);
  AddText(record, std::vector<int32_t>(100, 0x4E2D));
  std::vector<void*> outputs{record};
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  Bytes expected;
  for (int i = 0; i < 100; ++i) expected.insert(expected.end(), {0xE4, 0xB8, 0xAD});
  expected.push_back(0);
  EXPECT_EQ(BytesOf(record, 0, expected.size()), expected);
  // 100 characters of 3 bytes make 300, which with the zero byte fits the 400 bytes of the room.
  EXPECT_EQ(Text(record, 0).text_len, 300);
}

// A surrogate, a value above 0x10FFFF, a negative value or a lack of room ends the text at that
// point. What came before is kept and closed with a zero byte, what follows is dropped, and the
// status is still 0. In the last case two characters and the zero byte would need 9 bytes of 8, so
// only the first character remains.
TEST_F(BizTextEncodeTest, InvalidOrOverlongCodeEndsTheTextWithAWarning) {
  struct Case {
    int32_t room;
    std::vector<int32_t> codes;
    Bytes bytes;
  };
  const Case cases[] = {
      {4, {0x41, 0xD800, 0x42}, {0x41, 0x00}},
      {4, {0x110000, 0x42}, {0x00}},
      {4, {0x41, -5}, {0x41, 0x00}},
      // Two 4-byte characters fill the 8 bytes: the zero byte needs the last.
      {2, {0x1F600, 0x1F601}, {0xF0, 0x9F, 0x98, 0x80, 0x00}},
  };
  for (const Case& c : cases) {
    BizUNICODE2STRING step;
    qvpipe_output_oc_t* record = TextRecord(1, c.room);
    AddText(record, c.codes);
    std::vector<void*> outputs{record};
    ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
    EXPECT_EQ(BytesOf(record, 0, c.bytes.size()), c.bytes) << c.codes[1];
    EXPECT_EQ(Text(record, 0).text_len, static_cast<int32_t>(c.bytes.size() - 1));
    EXPECT_EQ(TakeLines(), (Lines{{"Warning", "TR result convert to UTF-8 failed.\n"}}));
  }
}

TEST_F(BizTextEncodeTest, ConversionLeavesTheProcessLocale) {
  // Starting from a known locale gives the later query a fixed answer, and the conversion has to
  // produce UTF-8 even under "C".
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  BizUNICODE2STRING step;
  qvpipe_output_oc_t* record = TextRecord(1, 2);
  AddText(record, {0x4E2D});
  std::vector<void*> outputs{record};
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
  EXPECT_EQ(BytesOf(record, 0, 4), (Bytes{0xE4, 0xB8, 0xAD, 0x00}));
}

TEST_F(BizTextEncodeTest, ContainerLinesReadAsUtf8AfterBothSteps) {
  auto* record = static_cast<qvpipe_output_oc_t*>(
      MakeRecord("MemTEXT", R"({"meta_num": 2, "string_length": 4})"));
  item_in_t work;
  item_alg_t entry;
  // The entry only points to the work record, so `work` has to outlive it.
  entry.item = &work;
  entry.oc_result = std::make_shared<item_oc_out_t>();
  for (int32_t index : {1, 11, 95}) entry.oc_result->cls.push_back({0, index, 0.9f});
  ASSERT_EQ(container_->GetResultFromItem(entry, record), 0);
  BizTEXTENCODE encode;
  encode.model_type = "paddle";
  BizUNICODE2STRING convert;
  std::vector<void*> outputs{record};
  // The container has written the indices 1, 11 and 95, which encode turns into 0x30, 0x41 and
  // 0x3002. Only then can convert write the bytes: 1 + 1 + 3 = 5, not counting the zero byte.
  ASSERT_EQ(encode.PostProcessWithQvpipe(outputs), 0);
  ASSERT_EQ(convert.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(BytesOf(record, 0, 6), (Bytes{'0', 'A', 0xE3, 0x80, 0x82, 0x00}));
  EXPECT_EQ(Text(record, 0).text_len, 5);
}

TEST_F(BizTextEncodeTest, SeededRandomTextsStayWithinTheirRooms) {
  std::mt19937 rng(197);
  // The range takes in negative numbers, surrogates and values above 0x10FFFF (1114111), so each
  // kind of invalid code can turn up.
  std::uniform_int_distribution<int32_t> any(-40000, 1200000);
  for (int round = 0; round < 200; ++round) {
    BizTEXTENCODE encode;
    // The remainder runs from 0 to 8, so the two types without a dictionary are drawn as well.
    encode.dict_type = static_cast<int32_t>(rng() % 9);
    encode.model_type = (rng() & 1) != 0 ? "paddle" : "";
    BizUNICODE2STRING convert;
    const int32_t room = 1 + static_cast<int32_t>(rng() % 12);
    qvpipe_output_oc_t* record = TextRecord(3, room);
    for (int t = 0; t < 3; ++t) {
      // Between 0 and `room` values, so empty texts and full buffers both occur. A full buffer is
      // the hard case for the closing zero byte.
      std::vector<int32_t> values(rng() % static_cast<uint32_t>(room + 1));
      for (int32_t& v : values)
        v = (rng() & 1) != 0 ? any(rng) : 1 + static_cast<int32_t>(rng() % 30);
      AddText(record, values);
    }
    std::vector<void*> outputs{record};
    // The status is not checked, because a blank index may rightly fail the step here. The
    // conversion after it has to cope with whatever mix of indices and code points is left.
    encode.PostProcessWithQvpipe(outputs);
    ASSERT_EQ(convert.PostProcessWithQvpipe(outputs), 0);
    for (int t = 0; t < 3; ++t) {
      const auto* bytes = static_cast<const char*>(Text(record, t).text);
      // A result below the limit means that a zero byte was found inside the buffer.
      ASSERT_LT(strnlen(bytes, static_cast<size_t>(room) * 4), static_cast<size_t>(room) * 4);
    }
  }
  // Warnings are expected with such input, so the lines are taken out without being compared.
  TakeLines();
}

}  // namespace biz_text_encode_test
