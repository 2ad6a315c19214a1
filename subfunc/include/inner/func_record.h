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

// A record as NewFuncRecord whose `capacity` objects each carry one custom
// attribute of `label` over a zeroed payload of `payload_bytes`; null when
// memory runs out (nothing is left allocated).
qvpipe_output_func_ocr_t* NewFuncRecordWithPayloads(int32_t result_kind, size_t capacity,
                                                    int32_t label, size_t payload_bytes);

// Replaces the payload of object `index` of a record made by
// NewFuncRecordWithPayloads with a zeroed one of `payload_bytes`, for
// objects that carry lists or buffers of their own after the result; false
// (the old payload kept) when memory runs out. FreeFuncRecordWithPayloads
// frees it as any other payload.
bool GrowFuncRecordPayload(qvpipe_output_func_ocr_t* record, size_t index, size_t payload_bytes);

// Frees what NewFuncRecordWithPayloads made (`capacity` as given there);
// null is ignored.
void FreeFuncRecordWithPayloads(qvpipe_output_func_ocr_t* record, size_t capacity);
