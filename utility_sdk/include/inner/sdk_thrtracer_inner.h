// Test access to the thread tracer's process-wide state.
#pragma once

namespace qvivs_sdk {
// Signs every thread out and frees the buffers: the next sign-in starts a
// new time base. For tests; nothing may stamp meanwhile.
void ThrTracerReset();
int ThrTracerThreadCount();
}  // namespace qvivs_sdk
