// Room for appending objects to a frame output record: the steps that add
// objects stay within the object slots the output pool gave the record.
#pragma once

#include <cstdint>

#include "records/qvpipe_output_records.h"

// Object slots of `record`: the pool's capacity for a record it allocated;
// for any other record only the objects it already holds (nothing can be
// appended safely).
int32_t BizRecordObjectRoom(const qvpipe_output_od_t* record);

// Point slots of each object of `record`, -1 when the record is unknown.
int32_t BizRecordPointRoom(const qvpipe_output_od_t* record);

// Logs, once per call for a record, that `step` stopped at `room` objects.
void BizReportRecordFull(const char* step, int32_t room);
