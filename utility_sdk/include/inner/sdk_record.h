// Read access to the SDK record for listings and the debug commands.
#pragma once

#include "qvivs_sdk_osa_mutex.h"

namespace qvivs_sdk {
int SdkVersion();
const char* SdkBuildDate();
const char* SdkBuildTime();
// "core_mutex": guards the command map. Null while the SDK is stopped.
qvivs_sdk_osa_mutex_hdl SdkLock();
// "core_cmdmap" (a red-black tree handle). Null while the SDK is stopped.
void* SdkCommandMap();

// A use of the started SDK by a debug command: its map, "core_mutex" and
// the modules a handler walks stay alive while it lasts, since the final
// stop refuses new uses and waits for running ones before it frees
// anything. Not entered (no use) while the SDK is stopped or stopping. A
// handler must not start or stop the SDK. Any thread; uses may nest.
class SdkUse {
 public:
  SdkUse();
  ~SdkUse();
  SdkUse(const SdkUse&) = delete;
  SdkUse& operator=(const SdkUse&) = delete;
  bool entered() const { return entered_; }

 private:
  bool entered_;
};
}  // namespace qvivs_sdk
