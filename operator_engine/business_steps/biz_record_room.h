// Output records as the steps take them: only a record of the kind a step
// reads, and room for appending objects within the object slots the output
// pool gave a detection record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/record_kinds.h"
#include "records/qvpipe_output_records.h"

// Error "[<step>] output <position> is not a <kind> output, left as it is!\n".
void BizReportOtherKind(size_t position, const char* step, const char* kind);

// Output `position` of a call as a record of T's kind. Null for a null
// output; null after BizReportOtherKind for a record of another kind, whose
// words at T's places are a mask, a count or a type-map kind. Every step
// meets a record of another kind this one way.
template <typename T>
T* BizOutputOf(void* output, size_t position, const char* step) {
  if (output == nullptr) return nullptr;
  T* record = RecordAs<T>(output);
  if (record == nullptr) BizReportOtherKind(position, step, RecordKindName<T>::kName);
  return record;
}

// Calls `each(output, position)` for every output of a call, each on its own
// whatever the others gave; the first code other than 0, or 0.
template <typename Each>
int32_t BizForEachOutput(const std::vector<void*>& outputs, Each&& each) {
  int32_t result = 0;
  for (size_t k = 0; k < outputs.size(); ++k) {
    const int32_t code = each(outputs[k], k);
    if (result == 0) result = code;
  }
  return result;
}

// Object slots of `record`: the pool's capacity for a record it allocated;
// for any other record only the objects it already holds (nothing can be
// appended safely).
int32_t BizRecordObjectRoom(const qvpipe_output_od_t* record);

// Point slots of each object of `record`, -1 when the record is unknown.
int32_t BizRecordPointRoom(const qvpipe_output_od_t* record);

// Logs, once per call for a record, that `step` stopped at `room` objects.
void BizReportRecordFull(const char* step, int32_t room);
