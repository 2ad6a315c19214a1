/*
 * Checks three steps that work on segmentation results: one filters, types and orders segments,
 * one repairs a mask from the picture's dark samples, and one writes configured triples into
 * output records. Mask repair needs its calls in order, because PreProcess builds the dark map
 * that PostProcess then applies to the mask. The helpers build small batches, frames and records
 * with start values that the steps would not write, so a changed field can be told from an
 * untouched one. Setup errors are checked by return code, by log line and, for two of the steps,
 * by the fields left behind.
 */
#include "business_steps/biz_xray_seg.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "biz_step_json.h"
#include "ox_test_fixture.h"
#include "records/qvpipe_payload_records.h"
#include "util/record_capacity.h"

namespace biz_xray_seg_test {

using Lines = std::vector<ox_test::LogLine>;

class BizXraySegTest : public ox_test::OxLogTest {};

// The types start at -7, so a test can tell that the step has written them.
item_os_inst_t Segment(int16_t left, int16_t top, int32_t label, float score) {
  item_os_inst_t s;
  s.rect = {{left, top}, {int16_t(left + 5), int16_t(top + 5)}};
  s.label = label;
  s.confidence = score;
  s.coarse_type = -7;
  s.sub_type = -7;
  return s;
}

std::vector<item_alg_t> SegBatch(const std::vector<item_os_inst_t>& segments) {
  std::vector<item_alg_t> entries(1);
  entries[0].os_result = std::make_shared<item_os_out_t>();
  entries[0].os_result->instances = segments;
  return entries;
}

TEST_F(BizXraySegTest, LiquidSegmentsAreFilteredTypedAndOrdered) {
  BizXRAYYOLOSEGLIQUID step;
  ASSERT_EQ(biz_test::ReadStepJson(
                step, "{\"coarse_type\":3,\"sub_type\":[-1,5,6],\"score_threshold\":[0.5,0.5,2]}"),
            0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // One top for all: the order stays the input's (the band order is
  // TopBandDecidesTheOrder's).
  auto entries =
      SegBatch({Segment(50, 0, 1, 0.51f), Segment(0, 0, 0, 0.9f), Segment(1, 0, 1, 0.5f),
                Segment(2, 0, 1, nan), Segment(10, 0, 1, 0.6f), Segment(60, 0, 1, 0.7f),
                Segment(3, 0, 2, 3.0f), Segment(4, 0, 3, 0.9f), Segment(5, 0, -1, 0.9f)});
  const std::shared_ptr<uint8_t> data(new uint8_t[4](), std::default_delete<uint8_t[]>());
  entries[0].os_result->instances[0].mask = data;
  ASSERT_EQ(step.PostProcess(entries), 0);
  const auto& kept = entries[0].os_result->instances;
  ASSERT_EQ(kept.size(), 4u);
  // Label 0 is dropped because its sub type is -1, the 0.5 because a score must exceed its
  // threshold, and the NaN because it compares false. The 3.0 passes label 2's threshold of 2.
  // Labels 3 and -1 have no map entry and are dropped with a warning.
  const int16_t lefts[] = {50, 10, 60, 3};
  for (size_t i = 0; i < kept.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kept[i].rect.ul.x, lefts[i]);
    EXPECT_EQ(kept[i].coarse_type, 3);
    EXPECT_EQ(kept[i].sub_type, kept[i].label == 2 ? 6 : 5);
  }
  // The mask has to stay with its segment while others are removed from the list.
  EXPECT_EQ(kept[0].mask, data);
  EXPECT_EQ(TakeLines(), (Lines{{"Warning",
                                 "[BizXRAYYOLOSEGLIQUID::PostProcess] class 3 is outside the type "
                                 "map 3!\n"},
                                {"Warning",
                                 "[BizXRAYYOLOSEGLIQUID::PostProcess] class -1 is outside the type "
                                 "map 3!\n"}}));
}

TEST_F(BizXraySegTest, TopBandDecidesTheOrder) {
  BizXRAYYOLOSEGLIQUID step;
  ASSERT_EQ(biz_test::ReadStepJson(step, "{\"coarse_type\":0,\"sub_type\":[1]}"), 0);
  struct Case {
    int16_t top_b;
    std::vector<int16_t> lefts;
  };
  // a: left 30, top 0; b: left 0, top top_b.
  const Case cases[] = {{10, {30, 0}}, {16, {30, 0}}, {17, {0, 30}}, {-17, {0, 30}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top_b);
    auto entries = SegBatch({Segment(30, 0, 0, 0.1f), Segment(0, c.top_b, 0, 0.1f)});
    ASSERT_EQ(step.PostProcess(entries), 0);
    std::vector<int16_t> lefts;
    for (const auto& s : entries[0].os_result->instances) lefts.push_back(s.rect.ul.x);
    EXPECT_EQ(lefts, c.lefts);
  }
}

TEST_F(BizXraySegTest, LiquidConfigurationErrors) {
  struct Case {
    const char* json;
    int32_t result;
    std::string error;
  };
  // A threshold list longer than sub_type, a plain number or a string entry is refused. Whole
  // numbers pass as scores, but fractions don't pass as types. An empty object reads without
  // error.
  const Case cases[] = {
      {"{\"sub_type\":[1,2],\"score_threshold\":[0.1,0.2,0.3]}", -1,
       "Invalid score_threshold format!\n"},
      {"{\"sub_type\":[1,2],\"score_threshold\":0.5}", -1, "Invalid score_threshold format!\n"},
      {"{\"sub_type\":[1],\"score_threshold\":[\"a\"]}", -1, "Invalid score_threshold format!\n"},
      {"{\"coarse_type\":[1]}", -1, "Invalid coarse_type format!\n"},
      {"{\"coarse_type\":1.5}", -1, "Invalid coarse_type format!\n"},
      {"{\"sub_type\":3}", -1, "Invalid sub_type format!\n"},
      {"{\"sub_type\":[1,2.5]}", -1, "Invalid sub_type format!\n"},
      {"{\"sub_type\":[1,2],\"score_threshold\":[1,0.5]}", 0, ""},
      {"{}", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    BizXRAYYOLOSEGLIQUID step;
    TakeLines();
    EXPECT_EQ(biz_test::ReadStepJson(step, c.json), c.result);
    EXPECT_EQ(TakeLines(), (c.error.empty() ? Lines{} : Lines{{"Error", c.error}}));
    if (c.result != 0) {
      // A failed read must leave the defaults even where another key was valid, as sub_type is in
      // the first case.
      EXPECT_EQ(step.coarse_type, -1);
      EXPECT_TRUE(step.sub_types.empty());
      EXPECT_TRUE(step.score_thresholds.empty());
    }
  }
}

TEST_F(BizXraySegTest, UnconfiguredLiquidStepFails) {
  // coarse_type and sub_type are both needed. Reading one alone succeeds; the gap shows only in
  // PostProcess, which returns -1 and leaves the segment in place.
  const char* configs[] = {"{}", "{\"coarse_type\":2}", "{\"sub_type\":[1]}"};
  for (const char* json : configs) {
    SCOPED_TRACE(json);
    BizXRAYYOLOSEGLIQUID step;
    ASSERT_EQ(biz_test::ReadStepJson(step, json), 0);
    auto entries = SegBatch({Segment(0, 0, 0, 0.9f)});
    TakeLines();
    EXPECT_EQ(step.PostProcess(entries), -1);
    EXPECT_EQ(entries[0].os_result->instances.size(), 1u);
    EXPECT_EQ(TakeLines(),
              (Lines{{"Warning", "[BizXRAYYOLOSEGLIQUID::PostProcess] type map is invalid!\n"}}));
  }
}

// A picture of 16-bit samples and the mask the model made for it.
struct RepairFrame {
  // item holds the address of samples, so the frame must outlive copies of item, and a copied
  // frame would still point at the original's pixels. The picture's stride counts bytes, two for
  // each sample, while the mask has one byte per pixel. At a threshold of 0.5, samples of 60000
  // are not dark.
  RepairFrame(int32_t w, int32_t h) : samples(size_t(w) * h, 60000), width(w), height(h) {
    item.image.image_info.width = w;
    item.image.image_info.height = h;
    item.image.image_info.stride = w * 2;
    item.image.buffer_addr1.addr1 = samples.data();
    entries.resize(1);
    entries[0].os_result = std::make_shared<item_os_out_t>();
    entries[0].os_result->width = w;
    entries[0].os_result->height = h;
    entries[0].os_result->stride = w;
    // The array deleter is needed because shared_ptr<uint8_t> would otherwise use plain delete on
    // memory from new[].
    entries[0].os_result->data.reset(new uint8_t[size_t(w) * h](),
                                     std::default_delete<uint8_t[]>());
  }
  uint8_t& Mask(int32_t x, int32_t y) { return entries[0].os_result->data.get()[y * width + x]; }
  uint16_t& Sample(int32_t x, int32_t y) { return samples[size_t(y) * width + x]; }

  std::vector<uint16_t> samples;
  int32_t width;
  int32_t height;
  item_in_t item;
  std::vector<item_alg_t> entries;
};

TEST_F(BizXraySegTest, MaskRepairMarksDarkPixelsAndFullColumns) {
  BizXRAYMASKREPAIR step;
  ASSERT_EQ(biz_test::ReadStepJson(step, "{\"threshold\":0.5}"), 0);
  // The cut is 0.5 x 65535 = 32767.5, taken as 32767, and only samples below it are dark.
  RepairFrame frame(4, 30);
  // Column 0: 20 labelled pixels; column 1: 21; column 2: 19 labelled and
  // two dark ones (32766 dark, 32767 not, 32766 dark); column 3: dark only.
  for (int32_t y = 0; y < 20; ++y) frame.Mask(0, y) = 3;
  for (int32_t y = 0; y < 21; ++y) frame.Mask(1, y) = 4;
  for (int32_t y = 0; y < 19; ++y) frame.Mask(2, y) = 5;
  frame.Sample(2, 25) = 32766;
  frame.Sample(2, 26) = 32767;
  frame.Sample(2, 27) = 32766;
  frame.Sample(3, 0) = 0;
  frame.Mask(0, 29) = 0;
  frame.Sample(0, 29) = 40000;
  std::vector<item_in_t> items = {frame.item};
  ASSERT_EQ(step.PreProcess(items), 0);
  ASSERT_EQ(step.PostProcess(frame.entries), 0);
  for (int32_t y = 0; y < 30; ++y) {
    SCOPED_TRACE(y);
    EXPECT_EQ(frame.Mask(0, y), y < 20 ? 3 : 0);
    EXPECT_EQ(frame.Mask(1, y), y < 21 ? 4 : 50);
    // A column is filled once more than 20 of its pixels are set, dark ones included: 19 + 2 = 21
    // fills column 2, while 20 leaves column 0 alone. Filling writes 50 to the pixels that are
    // still 0, so labels and the dark marks of 150 survive.
    const uint8_t column2 = y < 19 ? 5 : (y == 25 || y == 27) ? 150 : 50;
    EXPECT_EQ(frame.Mask(2, y), column2);
    EXPECT_EQ(frame.Mask(3, y), y == 0 ? 150 : 0);
  }
}

TEST_F(BizXraySegTest, MaskRepairThresholdKeyAndUnits) {
  struct Case {
    const char* json;
    int32_t result;
  };
  // The key is required and must be written as a real number: 1 is refused, though the next test
  // reads 1.0. 1e300 is refused too, being beyond the range of a float.
  const Case cases[] = {{"{\"threshold\":1}", -1},
                        {"{}", -1},
                        {"{\"threshold\":\"0.5\"}", -1},
                        {"{\"threshold\":1e300}", -1},
                        {"{\"threshold\":0.25}", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    BizXRAYMASKREPAIR step;
    TakeLines();
    EXPECT_EQ(biz_test::ReadStepJson(step, c.json), c.result);
    EXPECT_EQ(TakeLines(),
              (c.result == 0 ? Lines{} : Lines{{"Error", "threshold is not float!\n"}}));
  }
}

TEST_F(BizXraySegTest, MaskRepairThresholdWrapsToSixteenBits) {
  struct Case {
    const char* json;
    uint16_t dark_below;  // the first sample that is not dark
  };
  // 1.5 x 65535 = 98302.5 -> 98302 -> 32766; negative -> nothing dark.
  const Case cases[] = {
      {"{\"threshold\":1.5}", 32766}, {"{\"threshold\":1.0}", 65535}, {"{\"threshold\":-0.5}", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    BizXRAYMASKREPAIR step;
    ASSERT_EQ(biz_test::ReadStepJson(step, c.json), 0);
    RepairFrame frame(3, 1);
    // Sample 0 lies just below the cut and sample 1 right on it. For a cut of 0 nothing lies
    // below, and 0 - 1 would wrap to 65535, so 0 is used and expected not to be dark.
    frame.Sample(0, 0) = c.dark_below == 0 ? 0 : c.dark_below - 1;
    frame.Sample(1, 0) = c.dark_below;
    frame.Sample(2, 0) = 0;
    std::vector<item_in_t> items = {frame.item};
    ASSERT_EQ(step.PreProcess(items), 0);
    const uint8_t* dark = step.dark_map();
    EXPECT_EQ(dark[0], c.dark_below == 0 ? 0 : 1);
    EXPECT_EQ(dark[1], 0);
    EXPECT_EQ(dark[2], c.dark_below == 0 ? 0 : 1);
  }
}

TEST_F(BizXraySegTest, MaskRepairKeepsItsMapAndRefusesOtherMasks) {
  BizXRAYMASKREPAIR step;
  ASSERT_EQ(biz_test::ReadStepJson(step, "{\"threshold\":0.5}"), 0);
  RepairFrame frame(8, 4);
  std::vector<item_in_t> items = {frame.item};
  ASSERT_EQ(step.PreProcess(items), 0);
  const uint8_t* first = step.dark_map();
  ASSERT_EQ(step.PreProcess(items), 0);
  // A second picture of the same size reuses the buffer, so the address stays.
  EXPECT_EQ(step.dark_map(), first);
  RepairFrame larger(16, 4);
  items = {larger.item};
  ASSERT_EQ(step.PreProcess(items), 0);
  EXPECT_NE(step.dark_map(), nullptr);

  // A mask of another size is left alone.
  larger.Sample(0, 0) = 0;
  // The dark sample makes the refusal visible: if the 16x4 map were applied to the 8x4 mask, its
  // first pixel would no longer be 0.
  ASSERT_EQ(step.PreProcess(items), 0);
  frame.Mask(0, 0) = 0;
  TakeLines();
  EXPECT_EQ(step.PostProcess(frame.entries), 0);
  EXPECT_EQ(frame.Mask(0, 0), 0);
  EXPECT_EQ(TakeLines(),
            (Lines{{"Warning", "[BizXRAYMASKREPAIR] mask does not match the picture 16x4!\n"}}));
  // No records, no entries: nothing happens.
  std::vector<item_in_t> none;
  std::vector<item_alg_t> no_entries;
  // The mask of larger does match, and its map had a dark pixel. That the mask still holds 0 at
  // the end shows that a PreProcess without records keeps the previous map from being applied to
  // the next batch.
  EXPECT_EQ(step.PreProcess(none), 0);
  EXPECT_EQ(step.PostProcess(larger.entries), 0);
  EXPECT_EQ(step.PostProcess(no_entries), 0);
  EXPECT_EQ(larger.Mask(0, 0), 0);
}

// A segmentation record with a type-map list of `entries` entries.
struct TypeMapRecord {
  // record points at list and list at list_entries, so the object must not be copied. Zero entries
  // sets an explicit null, since data() of an empty vector may be non-null. The count of -5 shows
  // whether the step wrote it.
  explicit TypeMapRecord(int32_t entries) : list_entries(size_t(entries)) {
    record.size = 128;
    record.struct_type = QVPIPE_STRUCT_TYPE_SEG;
    list.entries = entries > 0 ? list_entries.data() : nullptr;
    list.entry_num = -5;
    record.type_map = &list;
    record.type_map_kind = QVPIPE_TYPE_MAP_KIND;
  }
  std::vector<qvpipe_type_map_entry_t> list_entries;
  qvpipe_type_map_t list{};
  qvpipe_output_os_t record{};
};

TEST_F(BizXraySegTest, MaskTypeMapWritesTriples) {
  BizMASKTYPEMAP step;
  ASSERT_EQ(biz_test::ReadStepJson(step, "{\"typemap\":[[1,2,3],[4,5,6]]}"), 0);
  TypeMapRecord a(4);
  TypeMapRecord without(2);
  without.record.type_map_kind = 0;
  TypeMapRecord empty(0);
  TypeMapRecord small(1);
  OutputRecordCapacity capacity;
  // Room for one entry means that only the first of the two triples is written and the count
  // becomes 1. The capacity is registered under the record's address and has to be dropped before
  // another record can take that address.
  capacity.type_map_entries = 1;
  RegisterRecordCapacity(&small.record, capacity);
  std::vector<void*> outputs = {nullptr, &a.record, &without.record, &empty.record, &small.record};
  TakeLines();
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  DropRecordCapacity(&small.record);
  EXPECT_EQ(a.list.entry_num, 2);
  EXPECT_EQ(a.list_entries[0].key, 1);
  EXPECT_EQ(a.list_entries[0].value0, 2);
  EXPECT_EQ(a.list_entries[0].value1, 3);
  EXPECT_EQ(a.list_entries[1].key, 4);
  EXPECT_EQ(a.list_entries[1].value1, 6);
  EXPECT_EQ(a.list_entries[2].key, 0);
  // Without the expected kind, or without an entry array as in empty, the list is skipped and
  // keeps its -5.
  EXPECT_EQ(without.list.entry_num, -5);
  EXPECT_EQ(without.list_entries[0].key, 0);
  EXPECT_EQ(empty.list.entry_num, -5);
  EXPECT_EQ(small.list.entry_num, 1);
  EXPECT_EQ(small.list_entries[0].value1, 3);
  EXPECT_EQ(TakeLines(), (Lines{{"Warning", "mask_typemap is NULL!\n"}}));

  // typemap may be absent; the step then writes a count of 0 over the -5.
  BizMASKTYPEMAP unset;
  ASSERT_EQ(biz_test::ReadStepJson(unset, "{}"), 0);
  TypeMapRecord b(2);
  outputs = {&b.record};
  ASSERT_EQ(unset.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(b.list.entry_num, 0);
}

TEST_F(BizXraySegTest, MaskTypeMapConfigurationErrors) {
  struct Case {
    const char* json;
    std::string error;
  };
  // One bad row rejects the whole map: in the third case [1,2,3] is valid, but the short row after
  // it leaves typemap empty.
  const Case cases[] = {
      {"{\"typemap\":[1,2,3]}", "typemap is not 2d array!\n"},
      {"{\"typemap\":5}", "typemap is not 2d array!\n"},
      {"{\"typemap\":[[1,2,3],[1,2]]}", "typemap is not a 3 size array!\n"},
      {"{\"typemap\":[[1,2,3,4]]}", "typemap is not a 3 size array!\n"},
      {"{\"typemap\":[[1,\"2\",3]]}", "typemap is not a 3 size array!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    BizMASKTYPEMAP step;
    TakeLines();
    EXPECT_EQ(biz_test::ReadStepJson(step, c.json), -1);
    EXPECT_TRUE(step.typemap.empty());
    EXPECT_EQ(TakeLines(), (Lines{{"Error", c.error}}));
  }
}

}  // namespace biz_xray_seg_test
