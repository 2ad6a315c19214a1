/*
 * Supplies the pipeline's millisecond clock through an atomic function pointer that can be swapped
 * while other threads read it.
 */
#include "util/pipe_clock.h"

#include <atomic>

#include "qvivs_sdk_osa_time.h"

namespace qvpipe {
namespace internal {
namespace {

std::atomic<MsClock>& Clock() {
  static std::atomic<MsClock> clock{&QVIVS_SDK_Osa_GetCurMs};
  return clock;
}

}  // namespace

uint32_t PipeNowMs() { return Clock().load(std::memory_order_acquire)(); }

void SetPipeMsClock(MsClock clock) {
  // Null brings back the platform clock.
  Clock().store(clock != nullptr ? clock : &QVIVS_SDK_Osa_GetCurMs, std::memory_order_release);
}

}  // namespace internal
}  // namespace qvpipe
