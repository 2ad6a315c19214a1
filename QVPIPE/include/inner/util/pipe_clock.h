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

}  // namespace internal
}  // namespace qvpipe
