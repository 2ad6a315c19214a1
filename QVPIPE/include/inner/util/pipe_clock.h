// The millisecond clock of the thread pools and the task monitor: the utility
// SDK's 32-bit monotonic milliseconds (differences are taken in 32 bits).
// Tests swap in their own clock to place task times exactly.
#pragma once

#include <cstdint>

namespace qvpipe {
namespace internal {

using MsClock = uint32_t (*)();

// The current reading. Any thread.
uint32_t PipeNowMs();

// Replaces the clock (null restores the SDK's). Tests only; any thread.
void SetPipeMsClock(MsClock clock);

// Milliseconds from `since` to `now` on the wrapping 32-bit clock; 0 when
// `since` is the later reading (a time taken after `now` was read), never
// the wrapped 2^32 - x.
inline uint32_t ElapsedMs(uint32_t now, uint32_t since) {
  const auto span = static_cast<int32_t>(now - since);
  return span > 0 ? static_cast<uint32_t>(span) : 0u;
}

}  // namespace internal
}  // namespace qvpipe
