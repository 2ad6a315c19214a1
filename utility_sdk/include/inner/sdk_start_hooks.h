// Start and stop steps of the SDK that modules outside the core supply.
// The core calls them at their fixed places in QVIVS_SDK_Init / DeInit and
// in the plain allocations; each is defined by its own module
// (qvivs_sdk_utils_mem.cpp, qvivs_sdk_debug_cmd.cpp,
// qvivs_sdk_utils_thrpool.cpp).
#pragma once

#include <stddef.h>

#include "qvivs_sdk_debug.h"

extern "C" {
// Memory module: first Osa module to start, last step of the final stop.
int QVIVS_SDK_Utils_Mem_Init(void);
int QVIVS_SDK_Utils_Mem_DeInit(void);
// The "global" handle: created last by Init, deleted first by DeInit.
int QVIVS_SDK_Utils_Mem_Postinit(void);
int QVIVS_SDK_Utils_Mem_PreDeinit(void);
// The core debug commands ("core_cmdmap" entries).
int QVIVS_SDK_DebugCmdInit(void);
int QVIVS_SDK_DebugCmdUnInit(void);
// Utility thread pool listing (Osa debug modules 0 and 11).
int QVIVS_SDK_Utils_ThrPoolDebug(void* obj, qvivs_sdk_debug_prm_s* prm);
}

namespace qvivs_sdk {
// Plain-allocation accounting ("Default" item) and its snapshots.
void MemTakeBaselineSnapshot();
void MemTakeDeltaSnapshot();
void MemCountDefaultAlloc(void* block, size_t size);  // after a successful plain allocation
void MemCountDefaultFree(void* block);                // before a plain free
}  // namespace qvivs_sdk
