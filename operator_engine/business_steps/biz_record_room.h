// Detection output records as the steps take them: only a record of the
// detection kind, and room for appending objects within the object slots
// the output pool gave the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/qvpipe_output_records.h"

// Output `position` of a call as a detection record. Null for a null
// output; null after Error "[<step>] output %zu is not a detection output,
// left as it is!\n" for a record of another kind, whose words at the object
// list's places are a mask, a count or a type-map kind.
qvpipe_output_od_t* BizDetectionOutputOf(void* output, size_t position, const char* step);

// Object slots of `record`: the pool's capacity for a record it allocated;
// for any other record only the objects it already holds (nothing can be
// appended safely).
int32_t BizRecordObjectRoom(const qvpipe_output_od_t* record);

// Point slots of each object of `record`, -1 when the record is unknown.
int32_t BizRecordPointRoom(const qvpipe_output_od_t* record);

// Logs, once per call for a record, that `step` stopped at `room` objects.
void BizReportRecordFull(const char* step, int32_t room);
