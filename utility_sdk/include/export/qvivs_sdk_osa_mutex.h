// Named mutexes of the operating-system layer, optionally counting their
// lock and unlock calls for the "mutex" listing.
#pragma once

#include "qvivs_sdk_debug.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qvivs_sdk_osa_mutex_create_prm_s {
  char name[128];
  int lockCount;  // non-zero: count lock and unlock calls
} qvivs_sdk_osa_mutex_create_prm_s;

typedef struct qvivs_sdk_osa_mutex_obj_s* qvivs_sdk_osa_mutex_hdl;

// Creates and lists a mutex. 0, the system error of initialising it, or -1
// before QVIVS_SDK_Init / for null arguments (then *hdl is null).
int QVIVS_SDK_Osa_MutexCreate(qvivs_sdk_osa_mutex_hdl* hdl,
                              const qvivs_sdk_osa_mutex_create_prm_s* prm);
// 0; -1 for a null handle; the system error when the mutex is still held
// (the mutex then stays).
int QVIVS_SDK_Osa_MutexDelete(qvivs_sdk_osa_mutex_hdl hdl);
// The system lock/unlock results; -1 for a null handle.
int QVIVS_SDK_Osa_MutexLock(qvivs_sdk_osa_mutex_hdl hdl);
int QVIVS_SDK_Osa_MutexUnlock(qvivs_sdk_osa_mutex_hdl hdl);

int QVIVS_SDK_Osa_MutexInit(void);
int QVIVS_SDK_Osa_MutexDeInit(void);
// Module number 5 of QVIVS_SDK_Osa_Debug: commands 0 set enable, 1 reset,
// 2 print; -1 for other commands.
int QVIVS_SDK_Osa_MutexDebug(void* obj, qvivs_sdk_debug_prm_s* prm);

#ifdef __cplusplus
}
#endif
