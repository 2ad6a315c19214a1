// Finding the one stream of a kind in a frame's map, for sub-functions that
// accept no other streams.
#pragma once

#include <string>

#include "calculator/operator_callback.h"
#include "ocr_func_log.h"
#include "stream_name.h"

// Sets `*record` to the record of the last entry of `map` whose name ends
// in "." + `ending` (left alone when there is none); names without "." are
// not streams. False, after the error line "input_type_name not
// supported\n", when a stream of another kind is present.
inline bool FindOnlyStream(const qvpipe::OperatorDataMap& map, const char* ending, void** record) {
  for (const auto& entry : map) {
    if (!IsStreamName(entry.first)) continue;
    if (StreamKind(entry.first) != ending) {
      OCR_FUNC_LOGE("input_type_name not supported\n");
      return false;
    }
    *record = entry.second.get();
  }
  return true;
}
