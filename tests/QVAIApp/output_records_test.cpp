/*
 * Checks that records passed between modules keep a fixed byte layout. Each test writes values at
 * literal offsets into a zeroed, 8-byte aligned buffer, copies the bytes into the declared struct
 * and compares the fields, so a field that moves shows up as a mismatch. The detection object read
 * back first then becomes the target of the enclosing record's pointer. The last test also walks
 * an attribute array as a reader must, looking at the structure type before casting.
 */
#include <gtest/gtest.h>

#include <cstring>

// Both headers define the structure-type reader; they must mix.
#include "records/qvivs_text_records.h"
#include "records/qvpipe_output_records.h"

namespace vds_test {
namespace {

void Put32(uint8_t* bytes, size_t offset, uint32_t value) { std::memcpy(bytes + offset, &value, 4); }
// The pointer is widened to 64 bits first, so the slot is filled to 8 bytes even on a build whose
// pointers have 4.
void PutPtr(uint8_t* bytes, size_t offset, const void* pointer) {
  uint64_t address = reinterpret_cast<uintptr_t>(pointer);
  std::memcpy(bytes + offset, &address, 8);
}

// A detection record laid out word by word, as another module writes it,
// reads back through the declared fields on every build.
TEST(OutputRecordsTest, DetectionRecordWrittenByWordsReadsBack) {
  alignas(8) uint8_t object_bytes[QVPIPE_OD_OBJECT_SIZE] = {};
  qvpipe_point_s16_t points[2] = {{1, 2}, {3, 4}};
  int source = 0;
  void* attrs[1] = {nullptr};
  Put32(object_bytes, 0, 256);
  Put32(object_bytes, 4, QVPIPE_STRUCT_TYPE_OD_OBJECT);
  const int16_t rect[4] = {10, 20, 30, 40};
  std::memcpy(object_bytes + 8, rect, 8);
  Put32(object_bytes, 24, 2);
  PutPtr(object_bytes, 32, points);
  const float confidence = 0.75f;
  std::memcpy(object_bytes + 48, &confidence, 4);
  Put32(object_bytes, 56, 70);
  Put32(object_bytes, 60, 71);
  PutPtr(object_bytes, 64, attrs);
  Put32(object_bytes, 72, 1);
  Put32(object_bytes, 80, 5);
  // The extension values are 4-byte words starting at offset 92, so index 2 lands at 92 + 2 * 4 =
  // 100.
  Put32(object_bytes, 92, 7);
  Put32(object_bytes, 100, 9);
  PutPtr(object_bytes, 104, &source);
  qvpipe_od_object_t object;
  // Copies sizeof(object) bytes out of a buffer of QVPIPE_OD_OBJECT_SIZE, so the struct must not
  // outgrow that constant or the copy would read past the buffer.
  std::memcpy(&object, object_bytes, sizeof(object));
  EXPECT_EQ(QVIVS_STRUCT_TYPE(&object), 6u);
  EXPECT_EQ(object.rect.left, 10);
  EXPECT_EQ(object.rect.bottom, 40);
  EXPECT_EQ(object.point_num, 2);
  EXPECT_EQ(object.points, points);
  EXPECT_EQ(object.confidence, 0.75f);
  EXPECT_EQ(object.coarse_type, 70);
  EXPECT_EQ(object.sub_type, 71);
  EXPECT_EQ(object.attr_array, attrs);
  EXPECT_EQ(object.attr_num, 1);
  EXPECT_EQ(object.detect_id, 5);
  EXPECT_EQ(object.ext_values[0], 7);
  EXPECT_EQ(object.ext_values[2], 9);
  EXPECT_EQ(object.source_info, &source);

  alignas(8) uint8_t record_bytes[QVPIPE_OUTPUT_OD_SIZE] = {};
  Put32(record_bytes, 0, 128);
  Put32(record_bytes, 4, QVPIPE_STRUCT_TYPE_OD);
  PutPtr(record_bytes, 8, &object);
  Put32(record_bytes, 40, 1);
  Put32(record_bytes, 44, 15);
  Put32(record_bytes, 60, 0);
  qvpipe_output_od_t record;
  std::memcpy(&record, record_bytes, sizeof(record));
  EXPECT_EQ(record.objects, &object);
  // No write above touches this slot, so null comes from the zeroed buffer.
  EXPECT_EQ(record.feat_list, nullptr);
  EXPECT_EQ(record.num, 1);
  EXPECT_EQ(record.service_type, 15);
}

// Attribute kinds are told apart by their structure type; a custom text
// attribute's payload reads through its 8-byte slot.
TEST(OutputRecordsTest, ClassificationObjectAttributesReadByKind) {
  qvpipe_attr_sint32_t value_attr = {};
  value_attr.size = QVPIPE_ATTR_SINT32_SIZE;
  value_attr.struct_type = QVPIPE_ATTR_TYPE_SINT32;
  value_attr.label = QVPIPE_ATTR_LABEL_CLASS;
  value_attr.value = 12;
  int payload = 0;
  alignas(8) uint8_t custom_bytes[QVPIPE_ATTR_CUSTOM_SIZE] = {};
  Put32(custom_bytes, 0, 32);
  Put32(custom_bytes, 4, QVPIPE_ATTR_TYPE_CUSTOM);
  Put32(custom_bytes, 12, QVPIPE_ATTR_LABEL_TEXT);
  PutPtr(custom_bytes, 16, &payload);
  qvpipe_attr_custom_t custom;
  std::memcpy(&custom, custom_bytes, sizeof(custom));
  void* attrs[2] = {&value_attr, &custom};
  qvpipe_oc_object_t object = {};
  object.attr_array = attrs;
  object.attr_num = 2;
  int texts = 0;
  int values = 0;
  for (int i = 0; i < object.attr_num; ++i) {
    // The array holds untyped pointers, so the type word alone decides which cast is valid. Here
    // the first entry adds 12 to the values and the second counts one text.
    switch (QVIVS_STRUCT_TYPE(object.attr_array[i])) {
      case QVPIPE_ATTR_TYPE_SINT32:
        values += static_cast<const qvpipe_attr_sint32_t*>(object.attr_array[i])->value;
        break;
      case QVPIPE_ATTR_TYPE_CUSTOM: {
        const auto* attr = static_cast<const qvpipe_attr_custom_t*>(object.attr_array[i]);
        if (attr->label == QVPIPE_ATTR_LABEL_TEXT && attr->payload == &payload) ++texts;
        break;
      }
      default:
        ADD_FAILURE() << "unexpected kind";
    }
  }
  EXPECT_EQ(values, 12);
  EXPECT_EQ(texts, 1);
}

}  // namespace
}  // namespace vds_test
