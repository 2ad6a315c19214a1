// The upstream objects of a work record, the one reader of that chain for
// every step: the event loader copies the head of the previous stage's
// event record (entry list, then count) into the record's aux_info. An entry's object carries its
// attribute records: the first one's structure type is the entry's type code, the last one holds
// the entry's last attribute value.
#pragma once

#include <cstdint>

#include "engine/work_records.h"
#include "records/qvpipe_payload_records.h"

struct UpstreamEntries {
  const qvpipe_event_entry_t* entries = nullptr;
  int32_t count = 0;  // 0 when there is no list
};

UpstreamEntries ItemUpstreamEntries(const item_in_t& item);
// The structure type of the first attribute record of the entry's object;
// 0 when the entry has no object or attributes.
uint32_t UpstreamEntryTypeCode(const qvpipe_event_entry_t& entry);
// The first attribute record of the entry's object (the one whose structure
// type is the entry's type code); null when there is none.
const void* UpstreamEntryFirstAttribute(const qvpipe_event_entry_t& entry);
// The value word (word 9) of the last attribute record of the entry's
// object into *value: true when there is such a record and its size word
// says it holds that word (40 bytes or more); *value is left alone otherwise.
bool UpstreamEntryLastValue(const qvpipe_event_entry_t& entry, int32_t* value);
