/*
 * Pins the layout of the payload records and the size arithmetic of the feature block head. The
 * two head tests call the initializer and check the bytes it writes and the lengths it refuses.
 * The other two work in the opposite direction, writing words at literal offsets, copying them
 * into the declared structs and comparing fields. Records read back are linked to one another, so
 * the text array is finally reached from an object through its attribute and group.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "records/qvpipe_payload_records.h"

namespace vds_test {
namespace {

void PutWord(uint8_t* bytes, size_t offset, uint32_t value) { std::memcpy(bytes + offset, &value, 4); }
void PutAddress(uint8_t* bytes, size_t offset, const void* pointer) {
  uint64_t address = reinterpret_cast<uintptr_t>(pointer);
  std::memcpy(bytes + offset, &address, 8);
}
// Copies the word out, so the offset needs no alignment and the record's own type does not matter.
uint32_t WordAt(const void* record, size_t offset) {
  uint32_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, 4);
  return value;
}

TEST(PayloadRecordsTest, FeatureBlockHeadCountsValuesAndHead) {
  alignas(8) uint8_t bytes[QVPIPE_FEAT_BLOCK_HEAD_SIZE];
  // The buffer starts as 0xAB, so a byte expected to be zero below passes only if the initializer
  // really wrote it.
  std::memset(bytes, 0xAB, sizeof(bytes));
  auto* head = reinterpret_cast<qvpipe_feat_block_head_t*>(bytes);
  ASSERT_EQ(qvpipe_feat_block_head_init(head, 512, 7, 3), 0);
  // 512 values of 4 bytes make 2048, and the 40-byte head brings the length to 2088. The word at
  // offset 36 counts the values without the head.
  EXPECT_EQ(WordAt(bytes, 0), 2088u);
  EXPECT_EQ(WordAt(bytes, 4), 1u);
  EXPECT_EQ(WordAt(bytes, 8), 7u);
  EXPECT_EQ(bytes[12], 0);
  EXPECT_EQ(bytes[13], 0);
  EXPECT_EQ(bytes[14], 1);
  for (size_t i = 15; i < 32; ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(bytes[32], 3);
  EXPECT_EQ(bytes[33], 0);
  EXPECT_EQ(bytes[34], 0);
  EXPECT_EQ(bytes[35], 0);
  EXPECT_EQ(WordAt(bytes, 36), 2048u);
}

TEST(PayloadRecordsTest, FeatureBlockHeadRefusesLengthsPastTheLengthWord) {
  qvpipe_feat_block_head_t head = {};
  head.length = 99;
  // The largest count whose total still fits 32 bits: (4294967295 - 40) / 4 rounds down to
  // 1073741813, giving a length of 4294967292. One more value would make 4294967296, which wraps
  // to 0.
  const uint32_t largest = (0xFFFFFFFFu - QVPIPE_FEAT_BLOCK_HEAD_SIZE) / 4u;
  EXPECT_EQ(qvpipe_feat_block_head_init(&head, largest + 1, 0, 0), -1);
  // A refused call must leave the head untouched, so the 99 set beforehand survives.
  EXPECT_EQ(head.length, 99u);
  EXPECT_EQ(qvpipe_feat_block_head_init(nullptr, 1, 0, 0), -1);
  ASSERT_EQ(qvpipe_feat_block_head_init(&head, largest, 0, 0), 0);
  EXPECT_EQ(head.length, largest * 4u + 40u);
}

// A sub-function record as another module writes it, word by word, reads
// back through the declared fields on every build; its text payloads are
// reached through custom attributes.
TEST(PayloadRecordsTest, SubFunctionRecordWrittenByWordsReadsBack) {
  qvivs_result_text_tag texts[2] = {};
  qvpipe_group_text_t group = {};
  alignas(8) uint8_t group_bytes[sizeof(qvpipe_group_text_t)] = {};
  PutWord(group_bytes, 8, 4);
  PutWord(group_bytes, 12, 2);
  PutAddress(group_bytes, 16, texts);
  std::memcpy(&group, group_bytes, sizeof(group));
  EXPECT_EQ(group.group_type, 4);
  EXPECT_EQ(group.text_num, 2);
  EXPECT_EQ(group.texts, texts);

  qvpipe_attr_custom_t attr = {};
  attr.struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
  attr.label = QVPIPE_ATTR_LABEL_GROUP_TEXT;
  attr.payload = &group;
  void* attrs[1] = {&attr};
  alignas(8) uint8_t object_bytes[QVPIPE_FUNC_OCR_OBJECT_SIZE] = {};
  const int16_t rect[4] = {1, 2, 3, 4};
  std::memcpy(object_bytes + 8, rect, 8);
  const float confidence = 0.5f;
  std::memcpy(object_bytes + 16, &confidence, 4);
  PutWord(object_bytes, 20, 80);
  PutWord(object_bytes, 24, 81);
  PutAddress(object_bytes, 32, attrs);
  PutWord(object_bytes, 40, 1);
  qvpipe_func_ocr_object_t object;
  std::memcpy(&object, object_bytes, sizeof(object));
  EXPECT_EQ(object.rect.left, 1);
  EXPECT_EQ(object.rect.bottom, 4);
  EXPECT_EQ(object.confidence, 0.5f);
  EXPECT_EQ(object.coarse_type, 80);
  EXPECT_EQ(object.sub_type, 81);
  // Stops the test before the attribute array is indexed if the count did not read back.
  ASSERT_EQ(object.attr_num, 1);
  const auto* read_attr = static_cast<const qvpipe_attr_custom_t*>(object.attr_array[0]);
  // Follows the whole chain: attribute array, custom attribute, its payload as a group, then the
  // group's texts.
  EXPECT_EQ(static_cast<const qvpipe_group_text_t*>(read_attr->payload)->texts, texts);

  qvvis_pic_v2_t picture = {};
  alignas(8) uint8_t record_bytes[sizeof(qvpipe_output_func_ocr_t)] = {};
  PutAddress(record_bytes, 8, &object);
  PutWord(record_bytes, 16, 1);
  PutWord(record_bytes, 20, 1);
  PutAddress(record_bytes, 24, &picture);
  PutWord(record_bytes, 32, 37);
  qvpipe_output_func_ocr_t record;
  std::memcpy(&record, record_bytes, sizeof(record));
  EXPECT_EQ(record.objects, &object);
  EXPECT_EQ(record.obj_num, 1);
  EXPECT_EQ(record.image_flag, 1);
  EXPECT_EQ(record.picture, &picture);
  EXPECT_EQ(record.service_type, 37);
}

// Event entries share the alert's layout, so a reader may treat one as the
// other; the event record keeps its entry pointer in an 8-byte slot.
TEST(PayloadRecordsTest, EventRecordReachesAlertLaidOutEntries) {
  qvpipe_event_entry_t events[2] = {};
  events[1].link_num = 3;
  alignas(8) uint8_t bytes[sizeof(qvpipe_event_t)] = {};
  PutAddress(bytes, 8, events);
  PutWord(bytes, 16, 2);
  qvpipe_event_t record;
  std::memcpy(&record, bytes, sizeof(record));
  ASSERT_EQ(record.events, events);
  EXPECT_EQ(record.event_num, 2);
  // There is no cast, so this compiles only while an entry pointer converts to an alert pointer by
  // itself. The step to the second entry is taken in units of the entry type, before the
  // conversion.
  const qvivs_result_alert_tag* as_alert = record.events + 1;
  EXPECT_EQ(as_alert->link_num, 3);

  qvvis_pic_v2_t picture = {};
  // Only the type word and the picture slot at offset 16 are filled, which is all the checks below
  // read.
  alignas(8) uint8_t link_bytes[sizeof(qvpipe_event_link_t)] = {};
  PutWord(link_bytes, 4, QVPIPE_STRUCT_TYPE_FRAME_LINK);
  PutAddress(link_bytes, 16, &picture);
  qvpipe_event_link_t link;
  std::memcpy(&link, link_bytes, sizeof(link));
  EXPECT_EQ(QVIVS_STRUCT_TYPE(&link), 47u);
  EXPECT_EQ(link.picture, &picture);
}

}  // namespace
}  // namespace vds_test
