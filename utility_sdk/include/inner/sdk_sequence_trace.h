// Records the SDK's start and stop steps in the order they run, for tests
// that check the whole sequence. Off (no cost beyond one load) by default.
#pragma once

namespace qvivs_sdk {

using SequenceTraceFn = void (*)(const char* step);

// Installs the recorder (null switches it off). Set while the SDK is idle.
void SetSequenceTrace(SequenceTraceFn fn);

// Called by the start and stop code with the step's name, as a call text
// ("QVIVS_SDK_Utils_BitBufInit()").
void TraceSequenceStep(const char* step);

}  // namespace qvivs_sdk
