/*
 * Checks how recognised lines, text-understanding entities and generated answers are written into
 * preallocated output records. Make builds the container by class name and returns its record, a
 * hand-built entry goes through GetResultFromItem, and the test then follows the object's first
 * attribute to its payload to inspect the text. Lines and entities are stored as 32-bit character
 * codes, answers as bytes ending in zero, so lengths have to be read accordingly. Much of the
 * checking concerns limits: too many objects, too long a text, and spans outside the source.
 */
#include "containers/mem_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "container_test_doubles.h"
#include "engine/operator_class_registry.h"
#include "ox_test_fixture.h"
#include "util/record_capacity.h"

namespace {

using ox_test::LogLine;

// Follows the first attribute to its payload, so the array must hold at least one attribute whose
// payload is a text record.
const qvivs_result_text_tag& TextOf(void* const* attr_array) {
  const auto* attribute = static_cast<const qvpipe_attr_custom_t*>(attr_array[0]);
  return *static_cast<const qvivs_result_text_tag*>(attribute->payload);
}
// Right only for records that hold 32-bit codes; the answers of MemLLM are bytes and are read as
// char instead.
const int32_t* CodesOf(const qvivs_result_text_tag& text) {
  return static_cast<const int32_t*>(text.text);
}

// A recognised line over (10, 20, 50, 40) with these character codes.
item_alg_t LineEntry(const std::u32string& line, item_in_t* work, const void* source) {
  item_alg_t entry;
  entry.item = work;
  // The entry's field is a pointer to non-const, hence the cast. The tests only compare the
  // address later, as source_info.
  entry.src_object = const_cast<void*>(source);
  entry.oc_result = std::make_shared<item_oc_out_t>();
  entry.oc_result->rect.ul.x = 10;
  entry.oc_result->rect.ul.y = 20;
  entry.oc_result->rect.lr.x = 50;
  entry.oc_result->rect.lr.y = 40;
  for (char32_t code : line) {
    // Each character becomes one class result, so the number of these entries is the line's length
    // in codes.
    entry.oc_result->cls.push_back({0, static_cast<int32_t>(code), 0.9f});
  }
  return entry;
}

class MemTextTest : public ox_test::ContainerTest {
 protected:
  // The record comes back untyped, so each caller must cast it to the type that belongs to the
  // named container.
  void* Make(const char* name, const char* json) { return MakeRecord(name, json); }

  // Entries point at this item without owning it, so it lives in the fixture and outlasts them.
  item_in_t work_;
  int source_ = 0;
};

// Objects are checked at the last index, which shows that the setup reaches every slot and not
// just the first.
TEST_F(MemTextTest, TextRecordsAreAllocatedPerContainer) {
  auto* text =
      static_cast<qvpipe_output_oc_t*>(Make("MemTEXT", R"({"meta_num": 2, "string_length": 6})"));
  EXPECT_EQ(text->service_type, 30);
  EXPECT_EQ(text->meta_attr[1].size, 0u);
  EXPECT_EQ(text->meta_attr[1].struct_type, 0u);
  EXPECT_EQ(text->meta_attr[1].attr_num, 1);
  const auto* attribute =
      static_cast<const qvpipe_attr_custom_t*>(text->meta_attr[1].attr_array[0]);
  EXPECT_EQ(attribute->size, 32u);
  EXPECT_EQ(attribute->struct_type, 6u);
  EXPECT_EQ(attribute->label, 62);
  EXPECT_EQ(TextOf(text->meta_attr[1].attr_array).size, 256u);
  EXPECT_EQ(TextOf(text->meta_attr[1].attr_array).struct_type, 91u);
  EXPECT_EQ(TextOf(text->meta_attr[1].attr_array).direction, 1);
  // With string_length 6, index 5 is the last code, so this read also probes the end of the
  // allocation.
  EXPECT_EQ(CodesOf(TextOf(text->meta_attr[1].attr_array))[5], 0);  // room for six (asan)

  auto* tu =
      static_cast<qvpipe_output_tu_t*>(Make("MemTU", R"({"meta_num": 2, "string_length": 8})"));
  EXPECT_EQ(tu->size, 128u);
  EXPECT_EQ(tu->struct_type, 33u);
  EXPECT_EQ(tu->service_type, 1);
  EXPECT_EQ(tu->entities[1].size, 128u);
  EXPECT_EQ(tu->entities[1].struct_type, 34u);
  EXPECT_EQ(tu->entities[1].attr_num, 1);
  EXPECT_EQ(static_cast<const qvpipe_attr_custom_t*>(tu->entities[1].attr_array[0])->label, 82);
  // Unlike the line container, this one leaves the size and type of its text record at 0 when
  // allocating.
  EXPECT_EQ(TextOf(tu->entities[1].attr_array).size, 0u);
  EXPECT_EQ(TextOf(tu->entities[1].attr_array).struct_type, 0u);
  EXPECT_EQ(CodesOf(TextOf(tu->entities[1].attr_array))[7], 0);

  auto* llm = static_cast<qvpipe_output_oc_t*>(Make("MemLLM", R"({"meta_num": 1})"));
  EXPECT_EQ(llm->service_type, 99);
  EXPECT_EQ(llm->meta_attr[0].size, 128u);
  EXPECT_EQ(llm->meta_attr[0].struct_type, 0u);
  EXPECT_EQ(TextOf(llm->meta_attr[0].attr_array).size, 256u);
  // The answer buffer has a fixed size that is not taken from the JSON; index 4095 is the last of
  // its 4096 bytes.
  EXPECT_EQ(static_cast<const char*>(TextOf(llm->meta_attr[0].attr_array).text)[4095], '\0');
  OutputRecordCapacity capacity;
  // The capacity is found by the record's address alone, and still gives 2 objects and 8 codes
  // after another container's record has been made.
  ASSERT_TRUE(LookupRecordCapacity(tu, &capacity));
  EXPECT_EQ(capacity.objects, 2);
  EXPECT_EQ(capacity.text_length, 8);
}

TEST_F(MemTextTest, ALineKeepsItsCodesBoxAndRectId) {
  auto* oc =
      static_cast<qvpipe_output_oc_t*>(Make("MemTEXT", R"({"meta_num": 2, "string_length": 8})"));
  work_.rect_id = 17;
  ASSERT_EQ(container_->GetResultFromItem(LineEntry(U"Ab\u4e2d", &work_, &source_), oc), 0);
  ASSERT_EQ(oc->obj_num, 1);
  const qvpipe_oc_object_t& object = oc->meta_attr[0];
  EXPECT_EQ(object.rect.left, 10);
  EXPECT_EQ(object.rect.bottom, 40);
  EXPECT_EQ(object.source_info, &source_);
  const qvivs_result_text_tag& text = TextOf(object.attr_array);
  // Bytes, as the text loader reads them: three codes of four bytes.
  EXPECT_EQ(text.text_len, 12);
  EXPECT_EQ(text.char_size, 0);
  EXPECT_EQ(text.rect_id, 17);
  EXPECT_EQ(CodesOf(text)[0], 'A');
  EXPECT_EQ(CodesOf(text)[2], 0x4e2d);
  // The rectangle is spread into four corners: upper left, upper right, lower right, lower left.
  // Each related_box element packs x and then y as two 16-bit values, which memcpy takes apart
  // without breaking aliasing rules.
  const std::pair<int16_t, int16_t> corners[4] = {{10, 20}, {50, 20}, {50, 40}, {10, 40}};
  for (int p = 0; p < 4; ++p) {
    int16_t xy[2];
    std::memcpy(xy, &text.related_box[p], sizeof(xy));
    EXPECT_EQ(xy[0], corners[p].first) << p;
    EXPECT_EQ(xy[1], corners[p].second) << p;
  }
}

// A line longer than the text room is refused alone: the call goes on, so
// the picture's other lines still come through.
TEST_F(MemTextTest, ALineOverTheTextCapacityIsRefusedAlone) {
  auto* oc =
      static_cast<qvpipe_output_oc_t*>(Make("MemTEXT", R"({"meta_num": 2, "string_length": 4})"));
  // Five codes do not fit into room for four. The line is skipped rather than cut, obj_num stays
  // 0, and the 0 returned lets the caller carry on, so the next line takes the first slot.
  EXPECT_EQ(container_->GetResultFromItem(LineEntry(U"abcde", &work_, nullptr), oc), 0);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", "text is too long (5>4)!\n"}}));
  EXPECT_EQ(oc->obj_num, 0);
  EXPECT_EQ(container_->GetResultFromItem(LineEntry(U"abcd", &work_, nullptr), oc), 0);
  EXPECT_EQ(oc->obj_num, 1);
}

TEST_F(MemTextTest, LinesPastTheObjectCapacityAreDropped) {
  auto* oc =
      static_cast<qvpipe_output_oc_t*>(Make("MemTEXT", R"({"meta_num": 1, "string_length": 4})"));
  ASSERT_EQ(container_->GetResultFromItem(LineEntry(U"ab", &work_, nullptr), oc), 0);
  // The second line has no slot left. The call still returns 0, and the first line's codes must
  // not be overwritten.
  ASSERT_EQ(container_->GetResultFromItem(LineEntry(U"cd", &work_, nullptr), oc), 0);
  EXPECT_EQ(oc->obj_num, 1);
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Error", "[mem_text] mem_text num is over than max 1 !!!\n"}}));
  EXPECT_EQ(CodesOf(TextOf(oc->meta_attr[0].attr_array))[0], 'a');
}

TEST_F(MemTextTest, TheConfiguredDirectionIsInEveryTextRecord) {
  // Only the string "ver" gives 2. The number 2 is not a string and falls back to 1, just like a
  // missing key.
  const std::pair<const char*, int32_t> cases[] = {
      {R"({"meta_num": 2, "string_length": 2, "text_direction": "ver"})", 2},
      {R"({"meta_num": 2, "string_length": 2, "text_direction": "hor"})", 1},
      {R"({"meta_num": 2, "string_length": 2, "text_direction": 2})", 1},
      {R"({"meta_num": 2, "string_length": 2})", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    auto* oc = static_cast<qvpipe_output_oc_t*>(Make("MemTEXT", c.first));
    EXPECT_EQ(TextOf(oc->meta_attr[0].attr_array).direction, c.second);
    EXPECT_EQ(TextOf(oc->meta_attr[1].attr_array).direction, c.second);
  }
}

TEST_F(MemTextTest, ClearingZeroesTheTextsOfTheFilledLines) {
  auto* oc =
      static_cast<qvpipe_output_oc_t*>(Make("MemTEXT", R"({"meta_num": 2, "string_length": 3})"));
  ASSERT_EQ(container_->GetResultFromItem(LineEntry(U"xyz", &work_, nullptr), oc), 0);
  // Lines of different length fill both slots, so clearing has to reach past the first object.
  ASSERT_EQ(container_->GetResultFromItem(LineEntry(U"uv", &work_, nullptr), oc), 0);
  ASSERT_EQ(container_->ClearMem(oc), 0);
  EXPECT_EQ(oc->obj_num, 0);
  for (int o = 0; o < 2; ++o) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(CodesOf(TextOf(oc->meta_attr[o].attr_array))[c], 0);
  }
}

// A text-understanding result over the codes 100, 101, ... of `length`.
struct TuResult {
  // The result entry points into this vector without owning it. The struct may be moved, since the
  // heap buffer moves along, but a copy's entry would still point at the codes of the original.
  std::vector<int32_t> codes;
  item_alg_t entry;
};
TuResult TuEntry(int32_t length, std::vector<item_tu_entity_t> entities, const void* source) {
  TuResult made;
  // A code is 100 plus its index, so a stored value tells directly which source position it came
  // from.
  for (int32_t i = 0; i < length; ++i) made.codes.push_back(100 + i);
  made.entry.src_object = const_cast<void*>(source);
  made.entry.tu_result = std::make_shared<item_tu_out_t>();
  made.entry.tu_result->text = made.codes.data();
  made.entry.tu_result->text_count = length;
  made.entry.tu_result->entities = std::move(entities);
  return made;
}

TEST_F(MemTextTest, AnEntityKeepsTheCodesOfItsSpan) {
  auto* tu =
      static_cast<qvpipe_output_tu_t*>(Make("MemTU", R"({"meta_num": 2, "string_length": 8})"));
  // The entity has type 7 and covers codes 3 to 14, both included. Those are 12 codes, but there
  // is room for 8, so 103 to 110 are kept and text_len is 8 * 4 = 32 bytes. Where a line that is
  // too long is refused, an entity is cut.
  TuResult result = TuEntry(20, {{7, 3, 14, {11, 12, 13, 14}}}, &source_);
  ASSERT_EQ(container_->GetResultFromItem(result.entry, tu), 0);
  ASSERT_EQ(tu->entity_num, 1);
  EXPECT_EQ(tu->entities[0].source_info, &source_);
  const qvivs_result_text_tag& text = TextOf(tu->entities[0].attr_array);
  EXPECT_EQ(text.text_len, 32);
  EXPECT_EQ(text.char_size, 4);
  EXPECT_EQ(text.direction, 1);
  EXPECT_EQ(text.text_type, 7);
  EXPECT_EQ(CodesOf(text)[0], 103);
  EXPECT_EQ(CodesOf(text)[7], 110);
  EXPECT_EQ(text.related_box[0], 11u);
  EXPECT_EQ(text.related_box[3], 14u);
}

TEST_F(MemTextTest, EntitiesPastTheCapacityAreDroppedSilently) {
  auto* tu =
      static_cast<qvpipe_output_tu_t*>(Make("MemTU", R"({"meta_num": 2, "string_length": 8})"));
  // Three entities meet two slots, so the third is dropped. The later call finds the record full
  // and changes nothing. Both return 0, and no log line is written, unlike for surplus lines.
  TuResult first = TuEntry(10, {{1, 0, 1, {}}, {2, 2, 3, {}}, {3, 4, 5, {}}}, nullptr);
  ASSERT_EQ(container_->GetResultFromItem(first.entry, tu), 0);
  TuResult later = TuEntry(10, {{4, 0, 1, {}}}, nullptr);
  ASSERT_EQ(container_->GetResultFromItem(later.entry, tu), 0);
  EXPECT_EQ(tu->entity_num, 2);
  EXPECT_EQ(TextOf(tu->entities[1].attr_array).text_type, 2);
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(MemTextTest, EntitySpansAreCutToTheTextTheResultHolds) {
  struct Case {
    int32_t first;
    int32_t last;
    int32_t stored;
  };
  // The source holds codes 0 to 9. A span of 8 to 20 keeps codes 8 and 9, and 0 to 0 keeps one
  // because the end is included. A reversed span, one that starts below 0 and one that starts at
  // 10 store nothing; the negative start is not raised to 0.
  const Case cases[] = {{8, 20, 2}, {5, 4, 0}, {-2, 3, 0}, {10, 12, 0}, {0, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
    auto* tu =
        static_cast<qvpipe_output_tu_t*>(Make("MemTU", R"({"meta_num": 1, "string_length": 8})"));
    TuResult result = TuEntry(10, {{1, c.first, c.last, {}}}, nullptr);
    ASSERT_EQ(container_->GetResultFromItem(result.entry, tu), 0);
    const qvivs_result_text_tag& text = TextOf(tu->entities[0].attr_array);
    EXPECT_EQ(text.text_len, 4 * c.stored);
    if (c.stored > 0) {
      // For 8 to 20 the last stored code is 100 + 8 + 2 - 1 = 109. The condition above keeps an
      // empty text from being indexed at -1.
      EXPECT_EQ(CodesOf(text)[c.stored - 1], 100 + c.first + c.stored - 1);
    }
  }
}

item_alg_t AnswerEntry(const std::string& answer, const void* source) {
  item_alg_t entry;
  entry.src_object = const_cast<void*>(source);
  entry.lm_result = std::make_shared<item_lm_out_t>();
  entry.lm_result->texts = {answer};
  return entry;
}

TEST_F(MemTextTest, AnAnswerIsKeptAsBytesWithAZeroAfterIt) {
  auto* oc = static_cast<qvpipe_output_oc_t*>(Make("MemLLM", R"({"meta_num": 2})"));
  auto* attribute = static_cast<qvpipe_attr_custom_t*>(oc->meta_attr[0].attr_array[0]);
  auto* text = static_cast<qvivs_result_text_tag*>(attribute->payload);
  // Clearing the two sizes shows that each call writes them again instead of relying on the values
  // set at allocation.
  attribute->size = 0;  // rewritten by a reader
  text->size = 0;
  // Filling with 'x' makes sure the closing zero is written by the call; a zero already lying in
  // the buffer would hide a missing one.
  std::memset(const_cast<void*>(text->text), 'x', 32);
  ASSERT_EQ(container_->GetResultFromItem(AnswerEntry("0123456789", &source_), oc), 0);
  EXPECT_EQ(attribute->size, 32u);
  EXPECT_EQ(text->size, 256u);
  ASSERT_EQ(oc->obj_num, 1);
  EXPECT_EQ(text->text_len, 10);
  EXPECT_STREQ(static_cast<const char*>(text->text), "0123456789");
  EXPECT_EQ(oc->meta_attr[0].source_info, &source_);

  // An entry without lm_result succeeds but adds no object, so obj_num stays 1.
  item_alg_t without;
  ASSERT_EQ(container_->GetResultFromItem(without, oc), 0);
  EXPECT_EQ(oc->obj_num, 1);
  ASSERT_EQ(container_->GetResultFromItem(AnswerEntry("b", nullptr), oc), 0);
  // With both slots taken by the first answer and "b", this one is dropped and logged, yet the
  // call returns 0.
  ASSERT_EQ(container_->GetResultFromItem(AnswerEntry("c", nullptr), oc), 0);
  EXPECT_EQ(oc->obj_num, 2);
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Error", "llm meta num is over than max 2 !!!\n"}}));
}

// Readers take the first of the generated texts; a result without texts is
// still an object, with an empty text.
TEST_F(MemTextTest, TheFirstOfTheTextsIsTheAnswer) {
  struct Case {
    std::vector<std::string> texts;
    const char* stored;
  };
  // An empty first text is kept as the answer and not skipped in favour of the second. An empty
  // list behaves like an empty text and still counts as an object, unlike an entry that has no
  // lm_result at all.
  const Case cases[] = {
      {{"first", "second one"}, "first"},
      {{"", "second"}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts.size());
    auto* oc = static_cast<qvpipe_output_oc_t*>(Make("MemLLM", R"({"meta_num": 1})"));
    auto* text = static_cast<qvivs_result_text_tag*>(
        static_cast<qvpipe_attr_custom_t*>(oc->meta_attr[0].attr_array[0])->payload);
    std::memset(const_cast<void*>(text->text), 'x', 32);
    item_alg_t entry = AnswerEntry("", &source_);
    // Replaces the single text set by AnswerEntry, which is how the case with no texts at all is
    // reached.
    entry.lm_result->texts = c.texts;
    ASSERT_EQ(container_->GetResultFromItem(entry, oc), 0);
    ASSERT_EQ(oc->obj_num, 1);
    EXPECT_EQ(text->text_len, static_cast<int32_t>(std::strlen(c.stored)));
    EXPECT_STREQ(static_cast<const char*>(text->text), c.stored);
    EXPECT_EQ(oc->meta_attr[0].source_info, &source_);
  }
}

TEST_F(MemTextTest, LongAnswersAreCutToTheBuffer) {
  auto* oc = static_cast<qvpipe_output_oc_t*>(Make("MemLLM", R"({"meta_num": 1})"));
  // Of 5000 bytes, 4095 are kept, which leaves the last byte of the 4096-byte buffer for the
  // closing zero. strlen confirms that the zero stands right after the kept bytes.
  ASSERT_EQ(container_->GetResultFromItem(AnswerEntry(std::string(5000, 'a'), nullptr), oc), 0);
  const qvivs_result_text_tag& text = TextOf(oc->meta_attr[0].attr_array);
  EXPECT_EQ(text.text_len, 4095);
  EXPECT_EQ(std::strlen(static_cast<const char*>(text.text)), 4095u);
}

}  // namespace
