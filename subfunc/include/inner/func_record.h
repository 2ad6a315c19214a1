// The "func_out" record that sub-functions allocate for their output pool:
// a zeroed 128-byte header over a zeroed array of result objects.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/qvpipe_payload_records.h"

// A new record of result kind `result_kind` with room for `capacity`
// objects (at least one is allocated); null when memory runs out.
qvpipe_output_func_ocr_t* NewFuncRecord(int32_t result_kind, size_t capacity);

// Frees the object array, then the record; null is ignored.
void FreeFuncRecord(qvpipe_output_func_ocr_t* record);
