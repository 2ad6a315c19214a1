/*
 * Exercises three processing steps through the pair of calls an engine makes, PreProcess on the
 * items and PostProcessWithQvpipe on the output records. One step rewrites each item's rectangle
 * at once. The other two hold the items back and append one object per item to the record of the
 * item's input. The room for those objects comes from a registry keyed by the record's address, so
 * a test registers its records before the second call. A finished second call leaves no held items
 * behind.
 */
#include "business_steps/biz_gauge.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "biz_test_records.h"
#include "ox_test_fixture.h"
#include "util/record_capacity.h"

namespace biz_gauge_test {

using biz_test::OdRecord;
using Lines = std::vector<ox_test::LogLine>;
using Box = std::tuple<int, int, int, int>;

// The picture is 1920 x 1080, so rectangles clamp at column 1919 and row 1079. Corners are
// inclusive and narrowed to 16 bits, so arguments must fit int16_t.
item_in_t Item(int32_t input, int l, int t, int r, int b, float score = 0.5f,
               const void* source = nullptr) {
  item_in_t item;
  item.input_index = input;
  item.image.image_info.width = 1920;
  item.image.image_info.height = 1080;
  item.rect = qvivs_image_rect_t{{static_cast<int16_t>(l), static_cast<int16_t>(t)},
                                 {static_cast<int16_t>(r), static_cast<int16_t>(b)}};
  item.object.confidence = score;
  item.src_object = const_cast<void*>(source);
  return item;
}

Box BoxOf(const qvivs_image_rect_t& r) { return Box{r.ul.x, r.ul.y, r.lr.x, r.lr.y}; }

// Gives a record a known capacity for one scope. Declare it after the record: destruction runs in
// reverse, so the entry goes before the address can be reused by another record.
class ScopedCapacity {
 public:
  ScopedCapacity(const void* record, int32_t objects) : record_(record) {
    OutputRecordCapacity capacity;
    capacity.objects = objects;
    capacity.points = 4;
    RegisterRecordCapacity(record, capacity);
  }
  ~ScopedCapacity() { DropRecordCapacity(record_); }

 private:
  const void* record_;
};

using BizGaugeTest = ox_test::OxLogTest;

TEST_F(BizGaugeTest, ScaleMarkWidensAndAlignsTable) {
  struct Case {
    const char* name;
    Box in;
    Box want;
  };
  // The expected boxes grow by the box's own width on each side, clamp to the picture, move an odd
  // corner down to even and round the width down to a multiple of 16. First row: width 20 gives
  // columns 80 to 139, 60 wide, cut to 48, so the right edge is 127.
  const std::vector<Case> cases = {
      {"widened", Box{100, 50, 119, 89}, Box{80, 30, 127, 109}},
      {"odd top keeps the height", Box{100, 51, 119, 89}, Box{80, 30, 127, 108}},
      {"left edge", Box{5, 50, 24, 89}, Box{0, 30, 31, 109}},
      // L 1885 odd, R clamped to 1919: width 35 becomes 32.
      {"right edge", Box{1900, 500, 1914, 510}, Box{1884, 484, 1915, 524}},
      {"bottom edge", Box{100, 1070, 119, 1079}, Box{80, 1050, 127, 1079}},
      // Expanded width 10: 0, right = left - 1.
      {"narrow", Box{0, 0, 4, 4}, Box{0, 0, -1, 9}},
  };
  for (const auto& c : cases) {
    Biz2RDODSCALEMARK step;
    std::vector<item_in_t> items = {
        Item(0, std::get<0>(c.in), std::get<1>(c.in), std::get<2>(c.in), std::get<3>(c.in))};
    ASSERT_EQ(step.PreProcess(items), 0);
    EXPECT_EQ(BoxOf(items[0].rect), c.want) << c.name;
  }
}

TEST_F(BizGaugeTest, GaugeAppendsOneObjectPerItemOfItsInput) {
  Biz2RDODGAGE step;
  std::vector<item_in_t> first = {Item(0, 1, 2, 3, 4, 0.25f), Item(0, 5, 6, 7, 8, 0.5f),
                                  Item(0, 9, 10, 11, 12, 0.75f)};
  std::vector<item_in_t> second;
  ASSERT_EQ(step.PreProcess(first), 0);
  ASSERT_EQ(step.PreProcess(second), 0);
  EXPECT_EQ(first.size(), 3u);  // the vector stays
  OdRecord a(6);
  OdRecord b(6);
  ScopedCapacity room_a(&a.record, 6);
  ScopedCapacity room_b(&b.record, 6);
  a.Add(2, 2).ext_values[1] = 5;
  // Marks the unused slots too, so the check for 0 below proves that an appended object is reset
  // and does not keep what its slot held.
  for (auto& o : a.objects) o.ext_values[2] = 9;
  std::vector<void*> outputs = {&a.record, &b.record};
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  ASSERT_EQ(a.record.num, 4);
  EXPECT_EQ(a.objects[0].sub_type, 2);
  EXPECT_EQ(a.objects[0].ext_values[1], 5);
  for (int k = 1; k < 4; ++k) {
    const qvpipe_od_object_t& o = a.objects[static_cast<size_t>(k)];
    EXPECT_EQ(o.coarse_type, 35);
    EXPECT_EQ(o.sub_type, 1);
    EXPECT_EQ(o.confidence, 0.25f * static_cast<float>(k));
    EXPECT_EQ(o.rect.left, 1 + 4 * (k - 1));
    EXPECT_EQ(o.rect.bottom, 4 * k);
    EXPECT_EQ(o.ext_values[2], 0);
  }
  EXPECT_EQ(b.record.num, 0);
  EXPECT_TRUE(step.GaugeEmpty());
  // Nothing is left for the next call.
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(a.record.num, 4);
}

TEST_F(BizGaugeTest, FeatureInfoAppendsSourcesAndItemsWaitForTheEndOfACall) {
  BizADDFEATINFO step;
  EXPECT_EQ(step.ReadParams(rapidjson::Value()), 0);
  // Only the addresses matter here; the equal values cannot tell the objects apart, the pointers
  // can.
  const int sources[3] = {0, 0, 0};
  std::vector<item_in_t> one = {Item(0, 0, 0, 1, 1, 0.5f, &sources[0])};
  std::vector<item_in_t> two = {Item(0, 0, 0, 1, 1, 0.5f, &sources[1]),
                                Item(0, 0, 0, 1, 1, 0.5f, &sources[2])};
  ASSERT_EQ(step.PreProcess(one), 0);
  ASSERT_EQ(step.PreProcess(two), 0);
  OdRecord od(8);
  ScopedCapacity room(&od.record, 8);
  od.Add(1, 1);
  od.Add(1, 1);
  std::vector<void*> outputs = {&od.record};
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  ASSERT_EQ(od.record.num, 5);
  EXPECT_EQ(od.objects[2].source_info, &sources[0]);
  EXPECT_EQ(od.objects[3].source_info, &sources[1]);
  EXPECT_EQ(od.objects[4].source_info, &sources[2]);
  EXPECT_EQ(od.objects[4].coarse_type, 0);  // nothing else written
}

TEST_F(BizGaugeTest, AppendingStopsAtTheRecordsCapacity) {
  Biz2RDODGAGE gauge;
  BizADDFEATINFO info;
  // Input 0 brings three items to a record with two of four places taken, so two are appended and
  // one is dropped. Input 1's record has no registered capacity, which counts as room for 0. Each
  // record logs one line, not one per dropped item.
  std::vector<item_in_t> items = {Item(0, 0, 0, 1, 1), Item(0, 0, 0, 1, 1), Item(0, 0, 0, 1, 1),
                                  Item(1, 0, 0, 1, 1)};
  ASSERT_EQ(gauge.PreProcess(items), 0);
  ASSERT_EQ(info.PreProcess(items), 0);
  OdRecord full(4);
  ScopedCapacity room(&full.record, 4);
  full.Add(0, 0);
  full.Add(0, 0);
  OdRecord unknown(4);  // not the pool's: no room known
  std::vector<void*> outputs = {&full.record, &unknown.record};
  TakeLines();
  ASSERT_EQ(gauge.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(full.record.num, 4);
  EXPECT_EQ(unknown.record.num, 0);
  EXPECT_EQ(
      TakeLines(),
      (Lines{
          {"Error", "[Biz2RDODGAGE] output record full at 4 objects, nothing more appended\n"},
          {"Error", "[Biz2RDODGAGE] output record full at 0 objects, nothing more appended\n"}}));
  // The gauge step has already filled the first record, so this step can append nothing to either,
  // yet it still empties its held items.
  ASSERT_EQ(info.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(full.record.num, 4);
  EXPECT_EQ(TakeLines().size(), 2u);
  EXPECT_TRUE(info.GaugeEmpty());
}

}  // namespace biz_gauge_test
