/*
 * Turns an int supplied by the caller into a shared counter: the handle is the storage address
 * itself, so nothing is allocated and the storage must outlive the handle.
 */
#include "qvivs_sdk_osa_atomic.h"

#include "sdk_log.h"

extern "C" {

int QVIVS_SDK_Osa_AtomicCreate(qvivs_sdk_osa_atomic_hdl* hdl,
                               const qvivs_sdk_osa_atomic_create_prm_s* prm) {
  QVU_CHECK_RET(hdl != nullptr && prm != nullptr && prm->storage != nullptr, -1);
  __atomic_store_n(prm->storage, prm->initValue, __ATOMIC_SEQ_CST);
  *hdl = prm->storage;
  return 0;
}

int QVIVS_SDK_Osa_AtomicDestroy(qvivs_sdk_osa_atomic_hdl hdl) {
  QVU_CHECK_RET(hdl != nullptr, -1);
  return 0;
}

void QVIVS_SDK_Osa_AtomicAdd(qvivs_sdk_osa_atomic_hdl hdl) {
  QVU_CHECK_VOID(hdl != nullptr);
  // A sequentially consistent read-modify-write is a full barrier.
  __atomic_fetch_add(hdl, 1, __ATOMIC_SEQ_CST);
}

int QVIVS_SDK_Osa_AtomicGet(qvivs_sdk_osa_atomic_hdl hdl) {
  QVU_CHECK_RET(hdl != nullptr, 0);
  // OR with 0 keeps the value but makes this a read-modify-write, which sees the latest add.
  return __atomic_fetch_or(hdl, 0, __ATOMIC_SEQ_CST);
}

}  // extern "C"
