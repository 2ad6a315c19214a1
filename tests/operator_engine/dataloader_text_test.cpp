/*
 * Checks how the text loader turns text from four host inputs into items and which messages it
 * logs on the way. Wide texts from func_out land in text with their corners, narrow texts from
 * oc_out land in custom_data, multidata may fill both, and per-frame text goes into note. The
 * fixture builds these inputs in the store, and a test then often damages one field before calling
 * Load(). Many tests compare the log lines exactly, so the wording and order of the messages are
 * part of what is checked.
 */
#include "dataloaders/dataloader_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dataloader_fixture.h"
#include "qv_test/guarded_picture.h"

namespace {

using loader_test::ExpectRectIs;
using loader_test::LoaderFixture;
using loader_test::PictureFieldsZero;
using loader_test::RecordStore;
using qv_test::LoaderInput;
using LogLines = std::vector<ox_test::LogLine>;

class TextLoaderTest : public LoaderFixture {
 protected:
  void SetUp() override {
    LoaderFixture::SetUp();
    Make("DataloaderTEXT");
  }
  // A text attribute (label 62) over a wide text with corners.
  void* Wide(const std::u32string& text, int16_t at = 1) {
    // The corners form a square ten pixels wide counted inclusively: at = 1 gives 1 to 10, at = 3
    // gives 3 to 12.
    const auto end = static_cast<int16_t>(at + 9);
    return loader_test::CustomAttribute(
        store_.get(), QVPIPE_ATTR_LABEL_TEXT,
        loader_test::TextResult(store_.get(), loader_test::WideBytes(text),
                                {{at, at}, {end, at}, {end, end}, {at, end}}));
  }
  // Passes no corners, which is why items made from these texts are expected to have an empty
  // polygon.
  void* Narrow(const std::string& text) {
    return loader_test::CustomAttribute(store_.get(), QVPIPE_ATTR_LABEL_TEXT,
                                        loader_test::TextResult(store_.get(), text));
  }
  // Gives object i a single attribute with one letter: a, b, c and so on. Oc() starts at k
  // instead, so the letter in an item shows which input it came from.
  std::shared_ptr<qvpipe_output_func_ocr_t> Func(size_t count) {
    std::vector<std::vector<void*>> objects;
    for (size_t i = 0; i < count; ++i)
      objects.push_back({Wide(std::u32string(1, static_cast<char32_t>(U'a' + i)))});
    return loader_test::FuncWithAttributes(store_, objects);
  }
  std::shared_ptr<qvpipe_output_oc_t> Oc(size_t count) {
    std::vector<std::vector<void*>> objects;
    for (size_t i = 0; i < count; ++i)
      objects.push_back({Narrow(std::string(1, static_cast<char>('k' + i)))});
    return loader_test::OcWithAttributes(store_, objects);
  }
  // The default type is the structured text, which the loader both decodes and keeps; other types
  // are passed in by the tests.
  std::shared_ptr<qvivs_input_tag> Multidata(const std::string& bytes, int32_t type = 0x1600) {
    return loader_test::MultidataText(store_, type, &bytes);
  }
  // The marker separates an item without any string from one whose string is empty.
  static std::string Narrowed(const item_in_t& record) {
    const auto* text = record.custom_data.Get<std::string>();
    return text != nullptr ? *text : std::string("(none)");
  }
};

TEST_F(TextLoaderTest, TheObjectSourceTable) {
  // One row is one combination of inputs. The rows pin these rules: multidata suppresses the
  // object texts, func_out wins over oc_out when their counts agree, and differing counts give no
  // objects at all. The count in the Debug line is the number of objects used, so it is 0 in the
  // suppressed and refused cases.
  struct Case {
    const char* what;
    int func;  // object count, -1 absent
    int oc;
    bool multidata;
    std::vector<std::wstring> wide;  // texts of the object records
    std::vector<std::string> narrow;
    LogLines lines;
  };
  const Case cases[] = {
      {"func_out and oc_out of the same count",
       2,
       2,
       false,
       {L"a", L"b"},
       {},
       {{"Debug", "dataloader objnum [2]\n"}}},
      {"with multidata too", 2, 2, true, {}, {}, {{"Debug", "dataloader objnum [0]\n"}}},
      {"counts differ",
       3,
       2,
       false,
       {},
       {},
       {{"Error", "func_out num 3 != oc_out num 2\n"}, {"Debug", "dataloader objnum [0]\n"}}},
      {"counts differ, multidata",
       3,
       2,
       true,
       {},
       {},
       {{"Error", "func_out num 3 != oc_out num 2\n"}, {"Debug", "dataloader objnum [0]\n"}}},
      {"func_out alone",
       3,
       -1,
       false,
       {L"a", L"b", L"c"},
       {},
       {{"Debug", "dataloader objnum [3]\n"}}},
      {"oc_out alone",
       -1,
       2,
       false,
       {},
       {"k", "l"},
       {{"Info", "Dataloader Mode [oc_out]\n"},
        {"Debug", "dataloader objnum [2]\n"},
        {"Debug", "dataloader text get \"k\"\n"},
        {"Debug", "dataloader text get \"l\"\n"}}},
      {"oc_out with multidata", -1, 2, true, {}, {}, {{"Debug", "dataloader objnum [0]\n"}}},
      {"func_out with multidata", 2, -1, true, {}, {}, {{"Debug", "dataloader objnum [0]\n"}}},
      {"nothing", -1, -1, false, {}, {}, {{"Debug", "dataloader objnum [0]\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoaderInput input;
    if (c.func >= 0) input.Put("func_out", Func(static_cast<size_t>(c.func)));
    if (c.oc >= 0) input.Put("oc_out", Oc(static_cast<size_t>(c.oc)));
    // Type 7: a multidata record that adds no text and no message.
    if (c.multidata) input.Put("multidata_out", Multidata("", 7));
    // Not const, because the multidata item is removed below before the object items are counted.
    auto records = Load(input);
    EXPECT_EQ(TakeLines(), c.lines);
    // The multidata record adds an item of its own at the end even though it brings no text.
    // Dropping it leaves just the object items for the comparison.
    if (c.multidata) {
      ASSERT_FALSE(records.empty());
      records.pop_back();
    }
    ASSERT_EQ(records.size(), c.wide.size() + c.narrow.size());
    for (size_t r = 0; r < c.wide.size(); ++r) {
      EXPECT_EQ(records[r].text, c.wide[r]);
      EXPECT_EQ(records[r].polygon.size(), 4u);
      // Func texts are kept only in decoded form; the oc texts below are the opposite, a byte
      // string without decoded text or corners.
      EXPECT_EQ(records[r].custom_data, nullptr);
    }
    for (size_t r = 0; r < c.narrow.size(); ++r) {
      EXPECT_EQ(Narrowed(records[r]), c.narrow[r]);
      EXPECT_TRUE(records[r].text.empty());
      EXPECT_TRUE(records[r].polygon.empty());
    }
  }
}

TEST_F(TextLoaderTest, WideTextsCarryCornerPointsAndLengthOverFourCharacters) {
  auto* attribute = Wide(U"\u00e9t\U0001F600", 3);
  auto* text =
      static_cast<qvivs_result_text_tag*>(static_cast<qvpipe_attr_custom_t*>(attribute)->payload);
  // Eleven bytes hold two characters of four bytes and three bytes left over, so the third
  // character is dropped rather than read in part.
  text->text_len = 11;  // two whole characters
  const auto records =
      Load(LoaderInput().Put("func_out", loader_test::FuncWithAttributes(store_, {{attribute}})));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, (std::wstring{L'\u00e9', L't'}));
  ASSERT_EQ(records[0].polygon.size(), 4u);
  // The order matters: top left, top right, bottom right, bottom left, as the attribute lists
  // them.
  const float expected[4][2] = {{3, 3}, {12, 3}, {12, 12}, {3, 12}};
  for (size_t p = 0; p < 4; ++p) {
    EXPECT_EQ(records[0].polygon[p].x, expected[p][0]);
    EXPECT_EQ(records[0].polygon[p].y, expected[p][1]);
  }
  EXPECT_TRUE(PictureFieldsZero(records[0]));
}

TEST_F(TextLoaderTest, AttributeListsOfOtherLengthsNullsAndOtherLabels) {
  auto* other_label = Wide(U"x");
  static_cast<qvpipe_attr_custom_t*>(other_label)->label = 5;
  // Other kinds keep other fields where a text attribute's label and text
  // record would be: a string's text where the record pointer is.
  char characters[8] = "abcdefg";
  qvpipe_attr_string_t string{};
  string.size = QVPIPE_ATTR_STRING_SIZE;
  string.struct_type = QVPIPE_ATTR_TYPE_STRING;
  string.length = 7;
  string.text_limit = QVPIPE_ATTR_LABEL_TEXT;
  string.text = characters;
  void* limit_62 = store_->Keep(string);
  qvpipe_attr_sint32_t value{};
  value.size = QVPIPE_ATTR_SINT32_SIZE;
  value.struct_type = QVPIPE_ATTR_TYPE_SINT32;
  value.label = QVPIPE_ATTR_LABEL_TEXT;
  // Not zero, so a loader that took this attribute for a custom one could not pass it off as
  // having a null payload.
  value.value = 0x1234567;
  void* integer = store_->Keep(value);
  // A custom attribute of the text label over a feature output (128 bytes,
  // half a text record): its words are no text and no corners.
  qvivs_alg_cbir_p_feat_output_t feature{};
  feature.size = 128;
  feature.kind = 1;
  void* feature_text = Wide(U"f");
  // The attribute keeps its kind and its text label, so only the payload's own kind can tell the
  // loader that this is no text record.
  static_cast<qvpipe_attr_custom_t*>(feature_text)->payload = store_->Keep(feature);
  struct Case {
    const char* what;
    std::vector<std::vector<void*>> objects;
    std::vector<std::wstring> texts;  // "-" for a record without text
    LogLines lines;
  };
  // The loader carries the last attribute it saw from one object to the next, and a null attribute
  // falls back on it. So p, null, r gives p, p, r. An unusable attribute is carried over too: in
  // p, other label, null the third object meets the label 5 again, which is why the warning is
  // expected twice and only one item comes out. With nothing seen before, a null attribute gives
  // an item without text.
  const Case cases[] = {
      {"two attributes: the first is read",
       {{Wide(U"p"), Wide(U"q")}},
       {L"p"},
       {{"Debug", "dataloader objnum [1]\n"}, {"Error", "func_out attr_num is 2 not 1!\n"}}},
      {"a null attribute repeats the previous text",
       {{Wide(U"p")}, {nullptr}, {Wide(U"r")}},
       {L"p", L"p", L"r"},
       {{"Debug", "dataloader objnum [3]\n"}}},
      {"a null attribute first: a record without text",
       {{nullptr}, {Wide(U"r")}},
       {L"-", L"r"},
       {{"Debug", "dataloader objnum [2]\n"}}},
      {"another label: no record, but it is remembered",
       {{Wide(U"p")}, {other_label}, {nullptr}},
       {L"p"},
       {{"Debug", "dataloader objnum [3]\n"},
        {"Warning", "attr label is 5 not QVPIPE_ATTR_TEXT!\n"},
        {"Warning", "attr label is 5 not QVPIPE_ATTR_TEXT!\n"}}},
      {"a string attribute whose limit word reads as the text label: no record, remembered",
       {{Wide(U"p")}, {limit_62}, {nullptr}},
       {L"p"},
       {{"Debug", "dataloader objnum [3]\n"},
        {"Warning", "attr kind is 1 not QVPIPE_ATTR_TYPE_CUSTOM!\n"},
        {"Warning", "attr kind is 1 not QVPIPE_ATTR_TYPE_CUSTOM!\n"}}},
      {"a text attribute over a feature output: no record, remembered",
       {{Wide(U"p")}, {feature_text}, {nullptr}},
       {L"p"},
       {{"Debug", "dataloader objnum [3]\n"},
        {"Warning", "attr payload kind is 1 not QVPIPE_STRUCT_TYPE_TEXT!\n"},
        {"Warning", "attr payload kind is 1 not QVPIPE_STRUCT_TYPE_TEXT!\n"}}},
      {"an integer attribute",
       {{integer}},
       {},
       {{"Debug", "dataloader objnum [1]\n"},
        {"Warning", "attr kind is 2 not QVPIPE_ATTR_TYPE_CUSTOM!\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto func = loader_test::FuncWithAttributes(store_, c.objects);
    const auto records = Load(LoaderInput().Put("func_out", func));
    EXPECT_EQ(TakeLines(), c.lines);
    // The number of items can be smaller than the number of objects, since an attribute of the
    // wrong label or kind gives none.
    ASSERT_EQ(records.size(), c.texts.size());
    for (size_t r = 0; r < records.size(); ++r) {
      if (c.texts[r] == L"-") {
        EXPECT_TRUE(records[r].text.empty());
        EXPECT_TRUE(records[r].polygon.empty());
      } else {
        EXPECT_EQ(records[r].text, c.texts[r]);
      }
    }
  }
}

TEST_F(TextLoaderTest, AnEmptyAttributeCountReadsNoAttribute) {
  auto func = loader_test::FuncWithAttributes(store_, {{Wide(U"p")}, {Wide(U"q")}});
  // The array still holds the attribute for q, so reading it despite the count would show up as q
  // below.
  func->objects[1].attr_num = 0;
  const auto records = Load(LoaderInput().Put("func_out", func));
  EXPECT_EQ(TakeLines(), (LogLines{{"Debug", "dataloader objnum [2]\n"},
                                   {"Error", "func_out attr_num is 0 not 1!\n"}}));
  ASSERT_EQ(records.size(), 2u);
  // With no attribute of its own, the second object repeats the text of the first, just as a null
  // attribute does.
  EXPECT_EQ(records[1].text, L"p");
}

// A text record needs no end mark: a narrow text ends at its first zero or
// after text_len bytes, whichever comes first. "hi" ends right at an
// inaccessible page, so a read past its length faults.
TEST_F(TextLoaderTest, NarrowTextsEndAtTheirZeroOrTheirLength) {
  // These two bytes have no zero after them, unlike the texts that Narrow() stores.
  qv_test::GuardedBytes guarded(2);
  ASSERT_NE(guarded.data(), nullptr);
  std::memcpy(guarded.data(), "hi", 2);
  struct Case {
    const char* what;
    std::string bytes;         // stored with a zero after them
    const uint8_t* elsewhere;  // or these bytes instead
    int32_t length;
    std::string narrowed;
  };
  // In the first row the zero at index 2 ends the text before its length of 5; the explicit 5 is
  // needed because a string built from the bare literal would stop at that zero. A length of 0 or
  // -1 still gives an item, with an empty string rather than none.
  const Case cases[] = {
      {"a zero inside", std::string("ab\0cd", 5), nullptr, 5, "ab"},
      {"no zero, ending at an inaccessible page", "", guarded.data(), 2, "hi"},
      {"a length short of the bytes", "abcdef", nullptr, 3, "abc"},
      {"one byte", "z", nullptr, 1, "z"},
      {"length 0", "abc", nullptr, 0, ""},
      {"length -1: no text of its own", "abc", nullptr, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* attribute = Narrow(c.bytes);
    auto* text =
        static_cast<qvivs_result_text_tag*>(static_cast<qvpipe_attr_custom_t*>(attribute)->payload);
    if (c.elsewhere != nullptr) text->text = c.elsewhere;
    // Set after the attribute is built, so the declared length can differ from the stored bytes.
    text->text_len = c.length;
    auto oc = loader_test::OcWithAttributes(store_, {{attribute}});
    const auto records = Load(LoaderInput().Put("oc_out", oc));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Narrowed(records[0]), c.narrowed);
  }
}

TEST_F(TextLoaderTest, MultidataTexts) {
  struct Case {
    const char* what;
    int32_t type;
    std::string bytes;
    std::wstring text;
    std::string narrow;
    LogLines lines;
    // The default lets most rows leave this out. Since any value from 0 up replaces the length, -1
    // cannot itself be tested as a length here.
    int32_t length = -1;  // the record's length; -1: the bytes' own
  };
  // Structured text fills both fields: the decoded characters in text and the untouched bytes in
  // custom_data. Plain text fills custom_data only, up to the first zero or the declared length,
  // so hi there with length 2 gives hi. Any other type still gives an item, but an empty one.
  const Case cases[] = {
      {"structured: decoded and kept",
       0x1600,
       "A\xC3\xA9",
       std::wstring{0x41, 0xE9},
       "A\xC3\xA9",
       {{"Debug", "dataloader text get \"A\xC3\xA9\"\n"}}},
      {"structured: a sequence cut short",
       0x1600,
       "A\xE2\x82",
       std::wstring{0x41, 0, 0},
       "A\xE2\x82",
       {{"Debug", "dataloader text get \"A\xE2\x82\"\n"}}},
      {"plain: up to the zero",
       2,
       std::string("hi\0there", 8),
       L"",
       "hi",
       {{"Debug", "dataloader->data_pool->datatype==QVIVS_INPUT_DATA_TYPE_NORMAL_TEXT\n"},
        {"Debug", "dataloader text get \"hi\"\n"}}},
      {"plain: no end mark within its length",
       2,
       "hi there",
       L"",
       "hi",
       {{"Debug", "dataloader->data_pool->datatype==QVIVS_INPUT_DATA_TYPE_NORMAL_TEXT\n"},
        {"Debug", "dataloader text get \"hi\"\n"}},
       2},
      {"another type: nothing", 3, "abc", L"", "(none)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto multidata = Multidata(c.bytes, c.type);
    if (c.length >= 0) multidata->data->text->string->length = c.length;
    const auto records = Load(LoaderInput().Put("multidata_out", multidata));
    LogLines lines = TakeLines();
    ASSERT_FALSE(lines.empty());
    // The object count is logged first whatever the multidata holds. It is checked once here and
    // removed, so the rows list only the lines that differ.
    EXPECT_EQ(lines.front(), (ox_test::LogLine{"Debug", "dataloader objnum [0]\n"}));
    lines.erase(lines.begin());
    EXPECT_EQ(lines, c.lines);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, c.text);
    EXPECT_EQ(Narrowed(records[0]), c.narrow);
    EXPECT_TRUE(PictureFieldsZero(records[0]));
  }
}

TEST_F(TextLoaderTest, Utf8DecodingTable) {
  struct Case {
    std::string bytes;
    std::wstring decoded;
  };
  // A byte that cannot start a sequence, or a sequence cut short, gives one 0 and decoding goes on
  // at the next byte: A, E2, 82 becomes 0x41, 0, 0. The unchecked second byte in C3 41 works out
  // as (3 << 6) | 1 = 0xC1. The row for 0x1F600 needs a wchar_t wider than 16 bits, as on Linux.
  const Case cases[] = {
      {"", L""},
      {"A\xC3\xA9", std::wstring{0x41, 0xE9}},
      {"\xE2\x82\xAC", std::wstring{0x20AC}},
      {"\xF0\x9F\x98\x80", std::wstring{0x1F600}},
      {"\xF8\x41", std::wstring{0, 0x41}},
      {"\xFF", std::wstring{0}},
      {"A\xE2\x82", std::wstring{0x41, 0, 0}},
      // Cut short: 0, then the rest read afresh (0x9F 0x98 as two bytes).
      {"\xF0\x9F\x98", std::wstring{0, 0x7D8}},
      // Continuation bytes are not checked; a three-byte lead is cut to 16 bits.
      {"\xC3\x41", std::wstring{0xC1}},
      {"\xE1\x80\x80", std::wstring{0x1000}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeTextBytes(c.bytes), c.decoded) << c.bytes;
  }
}

TEST_F(TextLoaderTest, PerFrameTextGoesIntoNoteOnly) {
  const auto records =
      Load(LoaderInput().Put("per_frame_info", loader_test::PerFrameText(store_, "question")));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].note, "question");
  EXPECT_TRUE(records[0].text.empty());
  EXPECT_EQ(records[0].custom_data, nullptr);
  EXPECT_TRUE(PictureFieldsZero(records[0]));
  EXPECT_EQ(TakeLines(),
            (LogLines{{"Debug", "dataloader objnum [0]\n"},
                      {"Debug", "dataloader text [per_framdes_info] get [question]\n"}}));
  // Four differently damaged records, none of which may give even an empty item.
  for (int broken = 1; broken <= 4; ++broken) {
    SCOPED_TRACE(broken);
    EXPECT_TRUE(
        Load(LoaderInput().Put("per_frame_info", loader_test::PerFrameText(store_, "q", broken)))
            .empty());
  }
}

TEST_F(TextLoaderTest, WithAPictureRecordsComeInTheirOrder) {
  auto picture = qv_test::LoaderPicture(200, 100, 1);
  auto records = Load(LoaderInput()
                          .Put("frame", picture)
                          .Put("func_out", Func(2))
                          .Put("per_frame_info", loader_test::PerFrameText(store_, "n")));
  // Two object items come first, then the per-frame item, then one for the whole picture.
  ASSERT_EQ(records.size(), 4u);
  for (size_t r = 0; r < 2; ++r) {
    EXPECT_EQ(records[r].image.image_info.width, 200);
    // The rectangle is inclusive, so a picture of 200 by 100 ends at 199 and 99.
    ExpectRectIs(records[r], 0, 0, 199, 99);
    EXPECT_EQ(records[r].frame.width, 0);  // frame stays zero
  }
  EXPECT_EQ(records[0].text, L"a");
  EXPECT_EQ(records[2].note, "n");
  // The per-frame item carries no picture even when the input has one.
  EXPECT_TRUE(PictureFieldsZero(records[2]));
  EXPECT_EQ(std::memcmp(&records[3].frame, picture.get(), sizeof(qvvis_pic_v2_t)), 0);
  ExpectRectIs(records[3], 0, 0, 199, 99);

  // Multidata: its record carries the picture and no whole-picture record
  // follows.
  records = Load(LoaderInput()
                     .Put("frame", picture)
                     .Put("multidata_out", Multidata("z"))
                     .Put("per_frame_info", loader_test::PerFrameText(store_, "n")));
  // Only two items now: the multidata item holds the full frame itself, and the per-frame item
  // comes last.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, L"z");
  EXPECT_EQ(std::memcmp(&records[0].frame, picture.get(), sizeof(qvvis_pic_v2_t)), 0);
  ExpectRectIs(records[0], 0, 0, 199, 99);
  EXPECT_EQ(records[1].note, "n");
}

// Breaks the chain from object to text at one link at a time. A missing text, payload or attribute
// array costs that object its item, unlike a null attribute inside an array, which still gives
// one.
TEST_F(TextLoaderTest, BrokenChainsGiveNoRecord) {
  auto* no_text = static_cast<qvpipe_attr_custom_t*>(Wide(U"ab"));
  static_cast<qvivs_result_text_tag*>(no_text->payload)->text = nullptr;
  auto* no_narrow = static_cast<qvpipe_attr_custom_t*>(Narrow("ab"));
  static_cast<qvivs_result_text_tag*>(no_narrow->payload)->text = nullptr;
  auto* no_payload = static_cast<qvpipe_attr_custom_t*>(Wide(U"ab"));
  no_payload->payload = nullptr;
  auto no_array = Func(2);
  no_array->objects[0].attr_array = nullptr;
  EXPECT_TRUE(
      Load(LoaderInput().Put("func_out", loader_test::FuncWithAttributes(store_, {{no_text}})))
          .empty());
  EXPECT_TRUE(
      Load(LoaderInput().Put("oc_out", loader_test::OcWithAttributes(store_, {{no_narrow}})))
          .empty());
  EXPECT_TRUE(
      Load(LoaderInput().Put("func_out", loader_test::FuncWithAttributes(store_, {{no_payload}})))
          .empty());
  const auto records = Load(LoaderInput().Put("func_out", no_array));
  ASSERT_EQ(records.size(), 1u);
  // Losing the first object's array does not stop the loader: the second object is still read.
  EXPECT_EQ(records[0].text, L"b");
  auto negative = Func(1);
  negative->obj_num = -5;
  EXPECT_TRUE(Load(LoaderInput().Put("func_out", negative)).empty());
  // The negative count is logged as it stands and treated as no objects. The expected line belongs
  // to this last load alone, although the test has made others before it.
  EXPECT_EQ(TakeLines(), (LogLines{{"Debug", "dataloader objnum [-5]\n"}}));
  auto no_string = loader_test::MultidataText(store_, 0x1600, nullptr);
  const auto multidata = Load(LoaderInput().Put("multidata_out", no_string));
  // A multidata block without a string still gives its item, but with nothing in custom_data.
  ASSERT_EQ(multidata.size(), 1u);
  EXPECT_EQ(multidata[0].custom_data, nullptr);
}

}  // namespace
