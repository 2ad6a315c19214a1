/*
 * Checks the containers for optical flow values, for dense flow fields and for a single HSI score.
 * Tests make a record from JSON parameters, feed it class entries or position-coded tensors
 * through GetResultFromItem, and read the payload behind the first attribute. The dense tests take
 * their place from a work record held by the fixture, while the others use the rectangle or scores
 * in the result itself. A full record and a refused tensor are told apart by the return code: the
 * first gives 0 with a log line, the second an error.
 */
#include "containers/mem_flow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "container_test_doubles.h"
#include "util/record_capacity.h"

namespace {

using ox_test::LogLine;

// The rectangle is fixed apart from left, which callers vary to give a result its own place.
item_alg_t FlowClassEntry(std::vector<item_oc_cls_t> classes, int16_t left = 0) {
  item_alg_t entry;
  entry.oc_result = std::make_shared<item_oc_out_t>();
  entry.oc_result->rect.ul.x = left;
  entry.oc_result->rect.ul.y = 2;
  entry.oc_result->rect.lr.x = 30;
  entry.oc_result->rect.lr.y = 40;
  entry.oc_result->cls = std::move(classes);
  return entry;
}

// Takes the attribute array itself, so it serves objects as well as the HSI record, which has its
// attributes directly. The array must hold at least one custom attribute.
const qvpipe_attr_custom_t& FlowAttr(const void* const* array) {
  return *static_cast<const qvpipe_attr_custom_t*>(array[0]);
}

// A c x h x w tensor whose value (p, y, x) is p * 10000 + y * 100 + x.
item_feat_t FlowTensor(int32_t c, int32_t h, int32_t w) {
  // Position can be read back from a value: plane 1, row 2, column 3 gives 10203. This stays
  // unambiguous while height and width are at most 100, and the sizes used here are exact in
  // float.
  item_feat_t tensor;
  tensor.c = c;
  tensor.h = h;
  tensor.w = w;
  const size_t count = static_cast<size_t>(c) * h * w;
  tensor.data = std::shared_ptr<float>(new float[count], std::default_delete<float[]>());
  for (int32_t p = 0; p < c; ++p)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        tensor.data.get()[(static_cast<size_t>(p) * h + y) * w + x] =
            static_cast<float>(p * 10000 + y * 100 + x);
  return tensor;
}

class MemFlowTest : public ox_test::ContainerTest {
 protected:
  qvpipe_output_oc_t* Make(const char* name, const char* json) {
    return static_cast<qvpipe_output_oc_t*>(MakeRecord(name, json));
  }
  // A work record at (left, top) in a 128 x 128 picture, with a tensor.
  item_alg_t DeepEntry(item_feat_t tensor, int16_t left = 10, int16_t top = 20) {
    // Rewrites the fixture's one work record, to which the returned entry points. An entry
    // therefore describes its own place until the next DeepEntry call.
    item_.image.image_info.width = 128;
    item_.image.image_info.height = 128;
    item_.rect.ul.x = left;
    item_.rect.ul.y = top;
    // The corners are inclusive, hence the - 1: left 10 with 64 columns ends at 73.
    item_.rect.lr.x = static_cast<int16_t>(left + tensor.w - 1);
    item_.rect.lr.y = static_cast<int16_t>(top + tensor.h - 1);
    item_alg_t entry;
    entry.item = &item_;
    entry.src_object = &source_;
    entry.oc_result = std::make_shared<item_oc_out_t>();
    entry.oc_result->feats.push_back(std::move(tensor));
    return entry;
  }
  static const qvpipe_flow_field_t& Field(const qvpipe_output_oc_t& oc) {
    return *static_cast<const qvpipe_flow_field_t*>(FlowAttr(oc.meta_attr[0].attr_array).payload);
  }

  item_in_t item_;
  int source_ = 0;
};

TEST_F(MemFlowTest, FlowValuesPerRegion) {
  qvpipe_output_oc_t* oc = Make("MemOPTICALFLOW", R"({"meta_num": 2})");
  ASSERT_NE(oc, nullptr);
  for (int i = 0; i < 2; ++i) {
    const qvpipe_oc_object_t& object = oc->meta_attr[i];
    // This container leaves the object's size and type at zero, unlike the dense one, which sets
    // 128 and 7.
    EXPECT_EQ(object.size, 0u);
    EXPECT_EQ(object.struct_type, 0u);
    ASSERT_EQ(object.attr_num, 1);
    const qvpipe_attr_custom_t& attribute = FlowAttr(object.attr_array);
    EXPECT_EQ(attribute.size, 0u);
    EXPECT_EQ(attribute.struct_type, 6u);
    EXPECT_EQ(attribute.label, 124);
  }
  OutputRecordCapacity capacity;
  ASSERT_TRUE(LookupRecordCapacity(oc, &capacity));
  EXPECT_EQ(capacity.objects, 2);
  EXPECT_EQ(capacity.attributes, 1);

  // A pair of class entries makes one object; the second member of each entry, 17 and -3, becomes
  // its flow value.
  ASSERT_EQ(container_->GetResultFromItem(FlowClassEntry({{1, 17, 0.5f}, {2, -3, 0.25f}}, 5), oc),
            0);
  // One class entry is not a flow pair: nothing.
  ASSERT_EQ(container_->GetResultFromItem(FlowClassEntry({{1, 4, 0.5f}}), oc), 0);
  ASSERT_EQ(oc->obj_num, 1);
  const auto& values =
      *static_cast<const qvpipe_flow_values_t*>(FlowAttr(oc->meta_attr[0].attr_array).payload);
  EXPECT_EQ(values.flow_value0, 17u);
  // The field is unsigned, so -3 is kept as its 32-bit pattern, 4294967293.
  EXPECT_EQ(values.flow_value1, static_cast<uint32_t>(-3));
  EXPECT_EQ(oc->meta_attr[0].rect.left, 5);
  EXPECT_EQ(oc->meta_attr[0].rect.bottom, 40);
  EXPECT_EQ(oc->meta_attr[0].source_info, nullptr);

  ASSERT_EQ(container_->GetResultFromItem(FlowClassEntry({{0, 1, 0}, {0, 2, 0}}, 6), oc), 0);
  // Both objects are taken by now, so this pair is dropped with the log line while the call
  // returns 0.
  ASSERT_EQ(container_->GetResultFromItem(FlowClassEntry({{0, 3, 0}, {0, 4, 0}}, 7), oc), 0);
  EXPECT_EQ(oc->obj_num, 2);
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Error", "oc detect num is over than max 2 !!!\n"}}));
}

TEST_F(MemFlowTest, DenseFieldIsPlacedAtTheWorkRecordsRectangle) {
  qvpipe_output_oc_t* oc = Make("MemOPTICALFLOWDEEP", R"({"meta_num": 1})");
  ASSERT_NE(oc, nullptr);
  EXPECT_EQ(oc->service_type, 36);
  EXPECT_EQ(oc->meta_attr[0].size, 128u);
  EXPECT_EQ(oc->meta_attr[0].struct_type, 7u);
  const qvpipe_attr_custom_t& attribute = FlowAttr(oc->meta_attr[0].attr_array);
  EXPECT_EQ(attribute.size, 32u);
  EXPECT_EQ(attribute.struct_type, 6u);
  EXPECT_EQ(attribute.label, 69);

  ASSERT_EQ(container_->GetResultFromItem(DeepEntry(FlowTensor(2, 64, 64)), oc), 0);
  EXPECT_EQ(oc->obj_num, 1);
  const qvpipe_flow_field_t& field = Field(*oc);
  EXPECT_EQ(field.flow_width, 64);
  EXPECT_EQ(field.flow_height, 64);
  EXPECT_EQ(field.img_width, 128);
  EXPECT_EQ(field.img_height, 128);
  EXPECT_EQ(oc->meta_attr[0].rect.left, 10);
  EXPECT_EQ(oc->meta_attr[0].rect.top, 20);
  EXPECT_EQ(oc->meta_attr[0].source_info, &source_);
  // Planes and rows are laid out by the picture's 128 x 128, not by the tensor's 64 x 64 or the
  // 256 x 256 room of the buffer.
  const size_t plane = 128 * 128;
  for (int p = 0; p < 2; ++p) {
    for (int y = 0; y < 128; ++y) {
      for (int x = 0; x < 128; ++x) {
        // The tensor covers rows 20 to 20 + 63 = 83 and columns 10 to 73. Everything else in the
        // picture must read zero.
        const bool inside = y >= 20 && y <= 83 && x >= 10 && x <= 73;
        const float expected =
            inside ? static_cast<float>(p * 10000 + (y - 20) * 100 + (x - 10)) : 0;
        ASSERT_EQ(field.data[p * plane + y * 128 + x], expected) << p << " " << y << " " << x;
      }
    }
  }
  EXPECT_TRUE(TakeLines().empty());

  // Back from the pool: zero field.
  ASSERT_EQ(container_->ClearMem(oc), 0);
  EXPECT_EQ(oc->obj_num, 0);
  // The reference taken before ClearMem is still used here: clearing zeroes the field in place and
  // keeps its memory.
  EXPECT_EQ(field.flow_width, 0);
  for (size_t i = 0; i < 256 * 256 * 2; ++i) ASSERT_EQ(field.data[i], 0.0f) << i;
}

TEST_F(MemFlowTest, DenseFieldRefusesWhatItCannotHold) {
  qvpipe_output_oc_t* oc = Make("MemOPTICALFLOWDEEP", R"({"meta_num": 1})");
  // Three planes against the default room of two. The whole tensor is refused rather than cut down
  // to what fits.
  EXPECT_EQ(container_->GetResultFromItem(DeepEntry(FlowTensor(3, 64, 64)), oc), -1001);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error",
                                                "[GetResultFromItem] Out of memory, expected is "
                                                "[c:3,h:64,w:64],but got[c:2,h:256,w:256]\n"}}));
  EXPECT_EQ(oc->obj_num, 0);
  EXPECT_EQ(Field(*oc).flow_width, 0);

  // Reaching past the picture's right edge: refused, nothing written.
  EXPECT_EQ(container_->GetResultFromItem(DeepEntry(FlowTensor(2, 64, 64), 100, 0), oc), -1001);
  EXPECT_EQ(TakeLines().size(), 1u);
  for (size_t i = 0; i < 256 * 256 * 2; ++i) ASSERT_EQ(Field(*oc).data[i], 0.0f) << i;
}

TEST_F(MemFlowTest, DenseFieldPackedInSaveMemoryMode) {
  qvpipe_output_oc_t* oc = Make("MemOPTICALFLOWDEEP",
                                R"({"meta_num": 1, "output_width": 8, "output_height": 8,
                                    "output_channel": 3, "save_memory_enable": 1})");
  ASSERT_EQ(container_->GetResultFromItem(DeepEntry(FlowTensor(3, 4, 5)), oc), 0);
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Debug", "[GetResultFromItem] Run with save memory mode!\n"}}));
  const qvpipe_flow_field_t& field = Field(*oc);
  const item_feat_t expected = FlowTensor(3, 4, 5);
  // In this mode the 3 * 4 * 5 = 60 values lie one after another from the start of the buffer,
  // with no offset for the rectangle at (10, 20). Value 60 is the first one past them.
  for (int i = 0; i < 60; ++i) EXPECT_EQ(field.data[i], expected.data.get()[i]) << i;
  EXPECT_EQ(field.data[60], 0.0f);
  // Width and height differ on purpose, so swapping them would be noticed.
  EXPECT_EQ(field.flow_width, 5);
  EXPECT_EQ(field.flow_height, 4);
  EXPECT_EQ(oc->obj_num, 1);
}

TEST_F(MemFlowTest, DenseFieldWithoutResultTakesOnlyThePlace) {
  qvpipe_output_oc_t* oc = Make("MemOPTICALFLOWDEEP", R"({"meta_num": 1})");
  item_alg_t entry = DeepEntry(FlowTensor(2, 4, 4), 3, 4);
  // Without a result the rectangle and source still come from the work record, but no object is
  // counted and the field stays empty, its picture size included.
  entry.oc_result.reset();
  ASSERT_EQ(container_->GetResultFromItem(entry, oc), 0);
  EXPECT_EQ(oc->meta_attr[0].rect.left, 3);
  EXPECT_EQ(oc->meta_attr[0].rect.top, 4);
  EXPECT_EQ(oc->meta_attr[0].source_info, &source_);
  EXPECT_EQ(oc->obj_num, 0);
  EXPECT_EQ(Field(*oc).img_width, 0);
}

TEST_F(MemFlowTest, HsiKeepsTheLatestScore) {
  auto* hsi = static_cast<qvpipe_output_hsi_t*>(MakeRecord("MemHSI", R"({"param_type": 7})"));
  ASSERT_NE(hsi, nullptr);
  EXPECT_EQ(hsi->size, 128u);
  EXPECT_EQ(hsi->struct_type, 1u);
  EXPECT_EQ(hsi->meta_attr, nullptr);
  ASSERT_EQ(hsi->attr_num, 1);
  const qvpipe_attr_custom_t& attribute = FlowAttr(hsi->attr_array);
  EXPECT_EQ(attribute.size, 32u);
  EXPECT_EQ(attribute.label, 156);
  const auto& payload = *static_cast<const qvpipe_hsi_payload_t*>(attribute.payload);
  EXPECT_EQ(payload.size, 64u);
  EXPECT_EQ(payload.hsi_count, 1);
  EXPECT_EQ(payload.hsi_value->score, 0u);

  ASSERT_EQ(container_->GetResultFromItem(FlowClassEntry({{0, 0, 0.25f}}), hsi), 0);
  // With several class entries the first one's score counts: 0.75 replaces the earlier 0.25, and
  // 0.5 is ignored. The record holds one value, so a fill overwrites instead of appending.
  ASSERT_EQ(container_->GetResultFromItem(FlowClassEntry({{0, 0, 0.75f}, {0, 0, 0.5f}}), hsi), 0);
  // No class entry: the value stays.
  ASSERT_EQ(container_->GetResultFromItem(FlowClassEntry({}), hsi), 0);
  float score = 0;
  // score is an integer field holding the bits of a float, so it is copied out bytewise; a numeric
  // conversion would give another number.
  std::memcpy(&score, &payload.hsi_value->score, sizeof(score));
  EXPECT_EQ(score, 0.75f);
  EXPECT_EQ(payload.hsi_value->param_type, 7);
}

}  // namespace
