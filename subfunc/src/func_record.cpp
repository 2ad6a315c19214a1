/*
 * Builds and frees zeroed output records in two shapes: a plain record with its object array, and
 * one in which each object also owns one custom attribute and a payload buffer. A record does not
 * store its capacity, so the caller must keep it and pass the same number when freeing the second
 * shape. FreeFuncRecord alone would lose the attributes and payloads.
 */
#include "func_record.h"

#include <algorithm>
#include <cstdlib>

#include "records/qvpipe_output_records.h"

qvpipe_output_func_ocr_t* NewFuncRecord(int32_t result_kind, size_t capacity) {
  auto* record =
      static_cast<qvpipe_output_func_ocr_t*>(std::calloc(1, sizeof(qvpipe_output_func_ocr_t)));
  if (record == nullptr) return nullptr;
  record->service_type = result_kind;
  // At least one object is allocated, so capacity 0 still gives a real array and null can only
  // mean that memory ran out.
  record->objects = static_cast<qvpipe_func_ocr_object_t*>(
      std::calloc(std::max<size_t>(capacity, 1), sizeof(qvpipe_func_ocr_object_t)));
  if (record->objects == nullptr) {
    std::free(record);
    return nullptr;
  }
  return record;
}

void FreeFuncRecord(qvpipe_output_func_ocr_t* record) {
  if (record == nullptr) return;
  std::free(record->objects);
  std::free(record);
}

qvpipe_output_func_ocr_t* NewFuncRecordWithPayloads(int32_t result_kind, size_t capacity,
                                                    int32_t label, size_t payload_bytes) {
  qvpipe_output_func_ocr_t* record = NewFuncRecord(result_kind, capacity);
  if (record == nullptr) return nullptr;
  for (size_t i = 0; i < capacity; ++i) {
    qvpipe_func_ocr_object_t& object = record->objects[i];
    auto** list = static_cast<void**>(std::calloc(1, sizeof(void*)));
    auto* attr = static_cast<qvpipe_attr_custom_t*>(std::calloc(1, sizeof(qvpipe_attr_custom_t)));
    void* payload = std::calloc(1, std::max<size_t>(payload_bytes, 1));
    // These three blocks are not linked to the record yet, so they are freed by hand. Objects
    // before this one are freed through the record, and those after it still have a null
    // attr_array.
    if (list == nullptr || attr == nullptr || payload == nullptr) {
      std::free(list);
      std::free(attr);
      std::free(payload);
      FreeFuncRecordWithPayloads(record, capacity);
      return nullptr;
    }
    attr->size = sizeof(qvpipe_attr_custom_t);
    attr->struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
    attr->label = label;
    attr->payload = payload;
    list[0] = attr;
    object.attr_array = list;
    object.attr_num = 1;
  }
  return record;
}

// Replaces the payload with a zeroed buffer; the old contents are not carried over. The new buffer
// is taken first, so on failure the record keeps its old payload. The object must already have its
// attribute.
bool GrowFuncRecordPayload(qvpipe_output_func_ocr_t* record, size_t index, size_t payload_bytes) {
  auto* attr = static_cast<qvpipe_attr_custom_t*>(record->objects[index].attr_array[0]);
  void* payload = std::calloc(1, std::max<size_t>(payload_bytes, 1));
  if (payload == nullptr) return false;
  std::free(attr->payload);
  attr->payload = payload;
  return true;
}

void FreeFuncRecordWithPayloads(qvpipe_output_func_ocr_t* record, size_t capacity) {
  if (record == nullptr) return;
  for (size_t i = 0; record->objects != nullptr && i < capacity; ++i) {
    void** list = record->objects[i].attr_array;
    if (list == nullptr) continue;
    auto* attr = static_cast<qvpipe_attr_custom_t*>(list[0]);
    if (attr != nullptr) std::free(attr->payload);
    std::free(attr);
    std::free(list);
  }
  FreeFuncRecord(record);
}
