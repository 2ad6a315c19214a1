// The SDK's own references on the operating-system modules.
#pragma once

namespace qvivs_sdk {
// Stops the memory module if the SDK holds its reference (the last step of
// the final QVIVS_SDK_DeInit). 0 or the module's code.
int OsaReleaseMemoryModule();
}  // namespace qvivs_sdk
