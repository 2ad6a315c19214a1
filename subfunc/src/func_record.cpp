#include "func_record.h"

#include <algorithm>
#include <cstdlib>

qvpipe_output_func_ocr_t* NewFuncRecord(int32_t result_kind, size_t capacity) {
  auto* record =
      static_cast<qvpipe_output_func_ocr_t*>(std::calloc(1, sizeof(qvpipe_output_func_ocr_t)));
  if (record == nullptr) return nullptr;
  record->service_type = result_kind;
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
