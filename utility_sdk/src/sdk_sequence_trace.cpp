/*
 * Passes step texts to one process-wide callback; with none set, a step does nothing.
 */
#include "sdk_sequence_trace.h"

#include <atomic>

namespace qvivs_sdk {
namespace {
std::atomic<SequenceTraceFn> g_trace{nullptr};
}

void SetSequenceTrace(SequenceTraceFn fn) { g_trace.store(fn); }

void TraceSequenceStep(const char* step) {
  // Loaded once, so clearing the callback meanwhile can't make the call below go through null.
  SequenceTraceFn fn = g_trace.load();
  if (fn != nullptr) fn(step);
}

}  // namespace qvivs_sdk
