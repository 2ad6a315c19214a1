// Test hook: moves the process-wide timestamp counter, e.g. to its wrap.
#pragma once

#include <cstdint>

namespace qvpipe {
namespace internal {

void SetGlobalTimestampCounterForTest(int64_t counter, int32_t round_flag);

}  // namespace internal
}  // namespace qvpipe
