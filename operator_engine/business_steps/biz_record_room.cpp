/*
 * Object and point room come from the capacity lookup; when it finds nothing, objects fall back to
 * the count in use and points to -1.
 */
#include "business_steps/biz_record_room.h"

#include "engine/ox_log.h"
#include "engine/record_kinds.h"
#include "util/record_capacity.h"

void BizReportOtherKind(size_t position, const char* step, const char* kind) {
  OX_LOGE("[%s] output %zu is not a %s output, left as it is!\n", step, position, kind);
}

int32_t BizRecordObjectRoom(const qvpipe_output_od_t* record) {
  OutputRecordCapacity capacity;
  if (LookupRecordCapacity(record, &capacity)) return capacity.objects;
  // A negative count gives 0, so callers never get a negative object room.
  return record->num > 0 ? record->num : 0;
}

int32_t BizRecordPointRoom(const qvpipe_output_od_t* record) {
  OutputRecordCapacity capacity;
  if (LookupRecordCapacity(record, &capacity)) return capacity.points;
  return -1;
}

void BizReportRecordFull(const char* step, int32_t room) {
  OX_LOGE("[%s] output record full at %d objects, nothing more appended\n", step, room);
}
