// Neutral start/stop steps for modules the library does not hold yet; each
// goes away when its module supplies the real one.
#include "sdk_command_map.h"
#include "sdk_record.h"
#include "sdk_start_hooks.h"

extern "C" {
int QVIVS_SDK_DebugCmdInit(void) { return 0; }
// With no commands registered, stopping them is deleting the map.
int QVIVS_SDK_DebugCmdUnInit(void) {
  return qvivs_sdk::DeleteCommandMap(qvivs_sdk::SdkCommandMap());
}
int QVIVS_SDK_Utils_ThrPoolDebug(void*, qvivs_sdk_debug_prm_s*) { return 0; }
}
