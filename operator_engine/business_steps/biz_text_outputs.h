// The output records the text steps rewrite: classification records of a
// text container, every object of which carries a text record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/qvpipe_output_records.h"
#include "util/record_capacity.h"

struct BizTextOutput {
  qvpipe_output_oc_t* record = nullptr;
  int32_t objects = 0;  // objects that may be read: the count, within the capacity when known
  bool known = false;   // the record's capacity is registered
  OutputRecordCapacity capacity;
};

// Output `position` of a call as a text output in `*text`. False for a null
// output; false after Error "<step> output %zu is not a text output, left as
// it is!\n" for a record of another kind, or one with an object to read that
// carries no text record (another container's classes, scores or strings),
// which the steps must not write into.
bool BizTextOutputOf(void* output, size_t position, const char* step, BizTextOutput* text);
