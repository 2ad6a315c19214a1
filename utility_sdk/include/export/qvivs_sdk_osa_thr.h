// Threads of the operating-system layer.
#pragma once

#include "qvivs_sdk_debug.h"

#ifdef __cplusplus
extern "C" {
#endif

// The caller's kernel thread id and the process id.
int QVIVS_SDK_Osa_GetTid(void);
int QVIVS_SDK_Osa_GetPid(void);

// Thread and task modules; other subsystems may take their own reference
// on the thread module.
int QVIVS_SDK_Osa_ThrInit(void);
int QVIVS_SDK_Osa_ThrDeInit(void);
int QVIVS_SDK_Osa_TskInit(void);
int QVIVS_SDK_Osa_TskDeInit(void);

// Module number 6 of QVIVS_SDK_Osa_Debug.
int QVIVS_SDK_Osa_ThrDebug(void* obj, qvivs_sdk_debug_prm_s* prm);

#ifdef __cplusplus
}
#endif
