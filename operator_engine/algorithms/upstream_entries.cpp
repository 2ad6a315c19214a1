/*
 * Reads the previous stage's entries out of a work item and picks type codes and values from their
 * attribute records. ItemUpstreamEntries yields the list, and the other functions each take one
 * entry of it. Nothing is allocated, and the returned pointers refer to the records themselves, so
 * they are valid only as long as those are.
 */
#include "algorithms/upstream_entries.h"

#include <cstddef>
#include <cstring>

#include "records/qvivs_text_records.h"

namespace {

// Counted from 0, so the record must hold 10 words, or 40 bytes.
constexpr size_t kLastValueWord = 9;
constexpr uint32_t kLastValueRecordBytes = (kLastValueWord + 1) * sizeof(int32_t);

}  // namespace

UpstreamEntries ItemUpstreamEntries(const item_in_t& item) {
  static_assert(sizeof(qvpipe_event_t) == sizeof(item.aux_info.bytes), "event record head");
  qvpipe_event_t event;
  std::memcpy(&event, item.aux_info.bytes, sizeof(event));
  UpstreamEntries list;
  if (event.events != nullptr && event.event_num > 0) {
    // A null list or a count of 0 or less leaves the defaults, so callers can loop on count alone.
    list.entries = event.events;
    list.count = event.event_num;
  }
  return list;
}

const void* UpstreamEntryFirstAttribute(const qvpipe_event_entry_t& entry) {
  const qvivs_result_obj_tag* object = entry.obj;
  if (object == nullptr || object->attr_num <= 0) return nullptr;
  return object->attr_array[0];
}

uint32_t UpstreamEntryTypeCode(const qvpipe_event_entry_t& entry) {
  const void* first = UpstreamEntryFirstAttribute(entry);
  return first == nullptr ? 0 : QVIVS_STRUCT_TYPE(first);
}

bool UpstreamEntryLastValue(const qvpipe_event_entry_t& entry, int32_t* value) {
  const qvivs_result_obj_tag* object = entry.obj;
  if (object == nullptr || object->attr_num <= 0) return false;
  // Capped so that a larger attr_num cannot index past attr_array.
  const int32_t count =
      object->attr_num < QVIVS_RESULT_OBJ_ATTR_MAX ? object->attr_num : QVIVS_RESULT_OBJ_ATTR_MAX;
  const auto* words = static_cast<const uint8_t*>(object->attr_array[count - 1]);
  if (words == nullptr) return false;
  // Records of several sizes share the list (a 32-byte link record among
  // them): the size word says whether the value word is there at all.
  uint32_t size = 0;
  std::memcpy(&size, words, sizeof(size));
  if (size < kLastValueRecordBytes) return false;
  std::memcpy(value, words + kLastValueWord * sizeof(int32_t), sizeof(*value));
  return true;
}
