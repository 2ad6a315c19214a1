// Counting semaphores with a maximum count and millisecond time-outs.
#pragma once

#include "qvivs_sdk_debug.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qvivs_sdk_osa_sem_create_prm_s {
  int debug;      // kept with the semaphore (debug set-enable)
  int maxCount;   // 0 means 1
  int initCount;  // lowered to maxCount when above it
  char name[128];
} qvivs_sdk_osa_sem_create_prm_s;

typedef struct qvivs_sdk_osa_sem_obj_s* qvivs_sdk_osa_sem_hdl;

// 0; -1 before QVIVS_SDK_Init or for null arguments (*hdl null).
int QVIVS_SDK_Osa_SemCreate(qvivs_sdk_osa_sem_hdl* hdl, const qvivs_sdk_osa_sem_create_prm_s* prm);
// Takes one count. timeoutMs -1 waits without limit, 0 does not wait.
// 0 taken; -1 none free with 0, a failed wait or a null handle; -2 time-out.
// A cancellation point that leaves the semaphore usable.
int QVIVS_SDK_Osa_SemPend(qvivs_sdk_osa_sem_hdl hdl, int timeoutMs);
// Raises the count unless at the maximum; wakes the waiters. 0; -1 null.
int QVIVS_SDK_Osa_SemPost(qvivs_sdk_osa_sem_hdl hdl);
// 0; -1 for a null handle or a failed destruction.
int QVIVS_SDK_Osa_SemDelete(qvivs_sdk_osa_sem_hdl hdl);

int QVIVS_SDK_Osa_SemInit(void);
int QVIVS_SDK_Osa_SemDeInit(void);
// Module number 4 of QVIVS_SDK_Osa_Debug.
int QVIVS_SDK_Osa_SemDebug(void* obj, qvivs_sdk_debug_prm_s* prm);

#ifdef __cplusplus
}
#endif
