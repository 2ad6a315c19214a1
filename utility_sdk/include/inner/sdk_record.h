// Read access to the SDK record for listings and the debug commands.
#pragma once

#include "qvivs_sdk_osa_mutex.h"

namespace qvivs_sdk {
bool SdkStarted();
int SdkVersion();
const char* SdkBuildDate();
const char* SdkBuildTime();
// "core_mutex": guards the command map. Null while the SDK is stopped.
qvivs_sdk_osa_mutex_hdl SdkLock();
// "core_cmdmap" (a red-black tree handle). Null while the SDK is stopped.
void* SdkCommandMap();
}  // namespace qvivs_sdk
