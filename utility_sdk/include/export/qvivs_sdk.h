// Start and stop of the utility SDK, its plain allocations, and the
// operating-system layer's start, stop and debug dispatch.
#pragma once

#include <stddef.h>

#include "qvivs_sdk_debug.h"
#include "qvivs_sdk_osa.h"
#include "qvivs_sdk_utils_log.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QVIVS_SDK_VERSION_NUMBER 644967

// Takes a reference; the first starts the whole SDK. 0, or -1 when a start
// step failed (nothing stays half started). Thread-safe.
int QVIVS_SDK_Init(void);

// Drops a reference; the last stops the SDK. 0, or -1 with the failing stop
// step logged (what was stopped is cleared; a later Init starts it afresh).
int QVIVS_SDK_DeInit(void);

// The exit-time balance check (registered by the first start).
void QVIVS_SDK_Init_Counter(void);

// Start and stop of the operating-system layer (called by the two above).
// Osa_Init: 0 or -1 (modules started by the call are stopped again).
// Osa_DeInit: 0 or the first failing module's code.
int QVIVS_SDK_Osa_Init(void);
int QVIVS_SDK_Osa_DeInit(void);

// Hands a debug request to the module its module number names. Returns 0.
int QVIVS_SDK_Osa_Debug(qvivs_sdk_debug_prm_s* prm);

// Start and stop of the utility module set.
int QVIVS_SDK_Utils_Init(void);
int QVIVS_SDK_Utils_DeInit(void);

// Plain allocations of the SDK's own records. Size 0 or a failed heap
// allocation: logged, null. MemFree(null): fatal check, nothing freed.
void* QVIVS_SDK_MemAlloc(size_t size);
void* QVIVS_SDK_MemCalloc(size_t size);
void QVIVS_SDK_MemFree(void* ptr);

#ifdef __cplusplus
}
#endif
