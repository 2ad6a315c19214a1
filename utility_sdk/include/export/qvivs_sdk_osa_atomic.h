// Atomic counters living in a caller's int.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qvivs_sdk_osa_atomic_create_prm_s {
  int initValue;
  char name[128];  // not used
  int* storage;    // the caller's word; becomes the handle
} qvivs_sdk_osa_atomic_create_prm_s;

typedef int* qvivs_sdk_osa_atomic_hdl;

// Stores the initial value; the handle is the storage pointer. 0; -1 (fatal
// check logged) for null arguments or a record without storage.
int QVIVS_SDK_Osa_AtomicCreate(qvivs_sdk_osa_atomic_hdl* hdl,
                               const qvivs_sdk_osa_atomic_create_prm_s* prm);
// 0; -1 for a null handle. The storage is not touched.
int QVIVS_SDK_Osa_AtomicDestroy(qvivs_sdk_osa_atomic_hdl hdl);
// Adds 1 atomically with a full barrier. A null handle is logged and ignored.
void QVIVS_SDK_Osa_AtomicAdd(qvivs_sdk_osa_atomic_hdl hdl);
// The current value (full barrier); 0 for a null handle (logged).
int QVIVS_SDK_Osa_AtomicGet(qvivs_sdk_osa_atomic_hdl hdl);

#ifdef __cplusplus
}
#endif
