// Neutral start/stop steps for modules the library does not hold yet; each
// goes away when its module supplies the real one.
#include "sdk_start_hooks.h"

extern "C" {
int QVIVS_SDK_DebugCmdInit(void) { return 0; }
int QVIVS_SDK_DebugCmdUnInit(void) { return 0; }
int QVIVS_SDK_Utils_ThrPoolDebug(void*, qvivs_sdk_debug_prm_s*) { return 0; }
}
