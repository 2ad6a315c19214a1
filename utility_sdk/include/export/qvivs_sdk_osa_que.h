// Bounded pointer queues, priority handles and message queues.
#pragma once

#include "qvivs_sdk_debug.h"

#ifdef __cplusplus
extern "C" {
#endif

int QVIVS_SDK_Osa_QueInit(void);
int QVIVS_SDK_Osa_QueDeInit(void);
int QVIVS_SDK_Osa_QuePriInit(void);
int QVIVS_SDK_Osa_QuePriDeInit(void);
int QVIVS_SDK_Osa_MsgQInit(void);
int QVIVS_SDK_Osa_MsgQDeInit(void);
int QVIVS_SDK_Osa_MbxInit(void);
int QVIVS_SDK_Osa_MbxDeInit(void);

// Module number 3 (queues) and 1 (message queues) of QVIVS_SDK_Osa_Debug.
int QVIVS_SDK_Osa_QueDebug(void* obj, qvivs_sdk_debug_prm_s* prm);
int QVIVS_SDK_Osa_MsgQDebug(void* obj, qvivs_sdk_debug_prm_s* prm);

#ifdef __cplusplus
}
#endif
