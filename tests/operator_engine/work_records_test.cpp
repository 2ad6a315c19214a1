/*
 * Checks how work records start out, how they copy and how two comparison functions order them.
 * The start-up test builds the same record in dirty storage in three ways and looks at its fields
 * byte by byte, while the copy test changes the original afterwards to see what the copy still
 * holds. The ordering tests run tables of pairs through small builders that fill one field of an
 * otherwise fresh record, so the comparison's outcome rests on that field. The tests share no
 * state and can run in any order.
 */
#include "engine/work_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace work_records_test {

// Reads the raw bytes of the object, so padding between members counts too: a padding byte left at
// 0xFF fails the check even when the members compare equal to zero.
template <typename T>
bool AllZero(const T& value) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
  return std::all_of(bytes, bytes + sizeof(T), [](unsigned char b) { return b == 0; });
}

TEST(WorkRecordTest, ANewRecordIsAllZero) {
  // Every way a record is made: `item_in_t()` zeroes the storage before the
  // member initialisers run, the other two rely on the initialisers alone.
  const struct {
    const char* how;
    item_in_t* (*make)(void* storage);
  } ways[] = {
      {"value-initialised", [](void* at) { return new (at) item_in_t(); }},
      {"default-initialised", [](void* at) { return new (at) item_in_t; }},
      {"from empty braces", [](void* at) { return new (at) item_in_t{}; }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    // Storage full of ones first, so a field left unset shows.
    alignas(item_in_t) unsigned char storage[sizeof(item_in_t)];
    std::memset(storage, 0xFF, sizeof(storage));
    // Placement new constructs the record inside the filled array and takes no memory of its own,
    // so leaving the block will not destroy it. The explicit destructor call at the end of the
    // loop does that, releasing whatever the strings and vectors hold.
    item_in_t* item = way.make(storage);
    EXPECT_EQ(item->input_index, 0);
    EXPECT_EQ(item->control_panel, nullptr);
    EXPECT_TRUE(AllZero(item->image));
    EXPECT_TRUE(AllZero(item->frame));
    EXPECT_TRUE(AllZero(item->frame_info));
    EXPECT_TRUE(AllZero(item->rect));
    EXPECT_TRUE(AllZero(item->object));
    EXPECT_EQ(item->src_object, nullptr);
    EXPECT_TRUE(item->polygon.empty());
    EXPECT_TRUE(AllZero(item->aux_info));
    EXPECT_TRUE(item->text.empty());
    EXPECT_TRUE(item->raw_data.empty());
    EXPECT_EQ(item->rect_id, 0);
    EXPECT_TRUE(item->note.empty());
    EXPECT_EQ(item->custom_data, nullptr);
    item->~item_in_t();
  }
}

TEST(WorkRecordTest, ACopyOwnsItsVectorsAndStringsAndSharesItsSideData) {
  item_in_t original;
  original.polygon = {{1.0f, 2.0f}};
  original.text = L"text";
  original.raw_data = {0.5f};
  original.note = "note";
  original.custom_data = std::make_shared<int>(7);
  original.frame.index = 3;
  item_in_t copy = original;
  // The changes come after the copy and touch the original alone. Had the copy shared a buffer,
  // its point would now read 9 instead of 1.
  original.polygon[0].x = 9.0f;
  original.text += L"!";
  original.raw_data.push_back(1.0f);
  original.note.clear();
  EXPECT_EQ(copy.polygon[0].x, 1.0f);
  EXPECT_EQ(copy.text, L"text");
  EXPECT_EQ(copy.raw_data.size(), 1u);
  EXPECT_EQ(copy.note, "note");
  // Equal shared pointers mean both records refer to the same integer; a deep copy would hold
  // another address.
  EXPECT_EQ(copy.custom_data, original.custom_data);
  EXPECT_EQ(copy.frame.index, 3);
}

TEST(WorkRecordTest, ABatchEntryStartsWithoutResults) {
  item_alg_t entry;
  EXPECT_EQ(entry.input_index, 0);
  EXPECT_EQ(entry.src_object, nullptr);
  EXPECT_EQ(entry.item, nullptr);
  EXPECT_EQ(entry.oc_result, nullptr);
  EXPECT_EQ(entry.od_result, nullptr);
  EXPECT_EQ(entry.os_result, nullptr);
  EXPECT_EQ(entry.tu_result, nullptr);
  EXPECT_EQ(entry.ig_result, nullptr);
  EXPECT_EQ(entry.ak_result, nullptr);
  EXPECT_EQ(entry.lm_result, nullptr);
}

item_in_t WithConfidence(float confidence) {
  item_in_t item;
  item.object.confidence = confidence;
  return item;
}

// Equal confidences must give false, because a sort needs a strict order in which no element
// precedes its equal. Negative values are ordered like the others: -1 comes before -2.
TEST(WorkRecordOrderTest, ByConfidenceHigherFirst) {
  struct Case {
    float a, b;
    bool a_first;
  };
  const Case cases[] = {
      {0.9f, 0.1f, true}, {0.1f, 0.9f, false}, {0.5f, 0.5f, false}, {-1.0f, -2.0f, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(ItemConfidenceGreater(WithConfidence(c.a), WithConfidence(c.b)), c.a_first)
        << c.a << " vs " << c.b;
  }
}

item_in_t WithPolygon(std::vector<item_point_f_t> points) {
  item_in_t item;
  item.polygon = std::move(points);
  return item;
}

TEST(WorkRecordOrderTest, ByReadingOrderOfTheBoundingBoxCentres) {
  struct Case {
    const char* label;
    std::vector<item_point_f_t> a, b;
    bool a_first;
  };
  const Case cases[] = {
      // Centres (5, 5) and (5, 6): the smaller y first.
      {"HigherFirst",
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
       {{0, 2}, {10, 2}, {10, 10}, {0, 10}},
       true},
      {"LowerLast",
       {{0, 2}, {10, 2}, {10, 10}, {0, 10}},
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
       false},
      // Same centre y: the smaller x first.
      {"LeftFirst", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{2, 0}, {6, 0}, {6, 4}, {2, 4}}, true},
      {"Equal", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, false},
      // Bounds truncate: 0.9 and 3.9 give 0 and 3, centre 1; against 1..3, centre 2.
      {"BoundsTruncate",
       {{0.9f, 0}, {3.9f, 0}, {3.9f, 2}, {0.9f, 2}},
       {{1, 0}, {3, 0}, {3, 2}, {1, 2}},
       true},
      // The centre divides the extent in integers: 0..2 and 0..3 both give 1.
      {"IntegerCentre", {{0, 0}, {2, 0}, {2, 2}, {0, 2}}, {{0, 0}, {3, 0}, {3, 2}, {0, 2}}, false},
      // Only the first four points count.
      {"FifthPointIgnored",
       {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 100}},
       {{0, 4}, {2, 4}, {2, 6}, {0, 6}},
       true},
      // Negative coordinates truncate towards zero: -1.5 gives -1.
      {"NegativeBounds",
       {{-1.5f, -1.5f}, {1, 1}, {1, -1.5f}, {-1.5f, 1}},
       {{0, 0}, {0, 0}, {0, 0}, {0, 0}},
       false},
  };
  for (const Case& c : cases) {
    // In NegativeBounds the first box spans -1 to 1 on both axes, centre 0, which ties with the
    // box at the origin and gives false; rounding down would give -2 to 1, centre -1, and true. In
    // FifthPointIgnored, counting the point at y 100 would move the centre from 1 to 50 and
    // reverse the answer.
    EXPECT_EQ(ItemReadingOrderLess(WithPolygon(c.a), WithPolygon(c.b)), c.a_first) << c.label;
  }
}

}  // namespace work_records_test
