// Timestamps in log records and status texts. DebugString treats INT64_MIN as
// a broken invariant, but a calculator or host can hand that value in, and
// the report of it must not end the process.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "base/timestamp.h"

namespace qvpipe {

inline std::string TimestampText(const Timestamp& timestamp) {
  return timestamp.Value() == std::numeric_limits<int64_t>::min()
             ? std::to_string(timestamp.Value())
             : timestamp.DebugString();
}

}  // namespace qvpipe
