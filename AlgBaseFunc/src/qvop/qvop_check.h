// Parameter checks of the container interfaces: a failed condition is logged
// as "check parameter \"<text>\" failed!" and the call returns -2.
#pragma once

#include "alg_module_log.h"
#include "algutils/SyncBuffer.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_matrix.h"

#define QVOP_CHECK_FAILED(file, function, text)                  \
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, file, function, \
             "check parameter \"%s\" failed!\n", text)

// Returns -2 from the calling function when `cond` does not hold, logged
// under `file`. Expects a `fn` naming the function in scope.
#define QVOP_CHECK_IN(file, cond, text)  \
  do {                                   \
    if (!(cond)) {                       \
      QVOP_CHECK_FAILED(file, fn, text); \
      return -2;                         \
    }                                    \
  } while (0)

// The same, logged under the QVOP_FILE the source defines (and undefines at
// its end, so sources can share a unity batch).
#define QVOP_CHECK(cond, text) QVOP_CHECK_IN(QVOP_FILE, cond, text)

// Host and hardware data at once is never a valid sync flag.
constexpr int kQvopSyncDataMask = QVOP_SYNC_FLAG_HOST_DATA | QVOP_SYNC_FLAG_HW_DATA;

// The sync flags of a creating function (buffers and matrices) and the
// pointers they ask for; failures are logged under `file` and `fn`.
inline int qvop_check_sync_flags(const char* file, const char* fn, int flag, const void* ptr,
                                 const void* ptr_HW) {
  QVOP_CHECK_IN(file, (flag & kQvopSyncDataMask) != kQvopSyncDataMask, "(flag & mask) != mask");
  if ((flag & QVOP_SYNC_FLAG_HOST_DATA) && !(flag & QVOP_SYNC_FLAG_AUTO)) {
    QVOP_CHECK_IN(file, ptr != nullptr, "ptr != NULL");
  }
  if ((flag & QVOP_SYNC_FLAG_HW_DATA) && !(flag & QVOP_SYNC_FLAG_AUTO)) {
    QVOP_CHECK_IN(file, ptr_HW != nullptr, "ptr_HW != NULL");
  }
  return 0;
}

// Gives `buffer` the memory handle `handle` (null: the global one serves).
// -1 without a message when another handle serves it already; -1 with a
// message when it holds memory taken from another handle (the global one
// when it has none): its frees would then go to a handle that never gave
// the block, leaking it. A buffer without memory of its own takes any.
inline int qvop_adopt_mem_handle(const char* file, const char* fn, SyncBuffer* buffer,
                                 qvivs_sdk_utils_mem_hdl handle) {
  if (buffer->mem_handle() != nullptr && buffer->mem_handle() != handle) return -1;
  if (buffer->mem_handle() == nullptr && handle != nullptr && buffer->owns_memory()) {
    qvivs_sdk_utils_mem_hdl global = nullptr;
    if (QVIVS_SDK_Utils_Mem_GetGlobalHdl(&global) != 0 || global != handle) {
      ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, file, fn,
                 "memory already allocated through another handle\n");
      return -1;
    }
  }
  buffer->set_mem_handle(handle);
  return 0;
}
