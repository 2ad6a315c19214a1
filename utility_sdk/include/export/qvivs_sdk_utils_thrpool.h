// Thread pool of the utility SDK: workers that take task records from a task
// queue, run them and hand them back on a free queue; the dormant monitor
// task "TskMonitor"; the worker listing.
#pragma once

#include <stdint.h>

#include "qvivs_sdk_debug.h"
#include "qvivs_sdk_osa_que.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QVIVS_SDK_THRPOOL_QUE_NUM 16
#define QVIVS_SDK_THRPOOL_MAX_WORKERS 64

// Debug commands of QVIVS_SDK_Utils_ThrPoolDebug beyond 0 set enable,
// 1 reset and 2 print.
#define QVIVS_SDK_THRPOOL_DEBUG_CMD_START_SWITCH 5  // param: int* (1 allows command 6)
#define QVIVS_SDK_THRPOOL_DEBUG_CMD_START 6         // param: the pool handle

// A task; a worker clears all six words before it returns the record.
typedef struct qvivs_sdk_utils_thrpool_task_s {
  void (*func)(uintptr_t arg0, uintptr_t arg1);
  uintptr_t arg0;
  uintptr_t arg1;
  int algId;
  const char* algName;
  uintptr_t reserved;
} qvivs_sdk_utils_thrpool_task_s;

// Queues hold pointers to task records; a wrapper with prioFlag 1 is taken
// by priority and records go back with priority 0. The caller owns the
// queues and keeps them until the pool is deleted.
typedef struct qvivs_sdk_utils_thrpool_create_s {
  char name[128];
  int workerCnt;                        // workers each start adds, 1..QVIVS_SDK_THRPOOL_MAX_WORKERS
  qvivs_sdk_osa_quepri_hdl_s* taskQue;  // default pair, both required
  qvivs_sdk_osa_quepri_hdl_s* freeQue;
  // By queue id (the CPU a worker is bound to); a missing one of a pair
  // makes that id's workers serve the default pair.
  qvivs_sdk_osa_quepri_hdl_s* taskQueById[QVIVS_SDK_THRPOOL_QUE_NUM];
  qvivs_sdk_osa_quepri_hdl_s* freeQueById[QVIVS_SDK_THRPOOL_QUE_NUM];
} qvivs_sdk_utils_thrpool_create_s;

typedef struct qvivs_sdk_utils_thrpool_s* qvivs_sdk_utils_thrpool_hdl;

// Lists a pool with no workers yet (debug command 6 starts them). 0; -1
// before the module starts, for null arguments, a worker count out of range
// or a missing default queue.
int QVIVS_SDK_Utils_ThrPoolCreate(qvivs_sdk_utils_thrpool_hdl* hdl,
                                  const qvivs_sdk_utils_thrpool_create_s* prm);
// Unlists the pool, ends its workers (a worker in a task finishes it first)
// and frees it. 0; -1 for a pool that is not listed.
int QVIVS_SDK_Utils_ThrPoolDelete(qvivs_sdk_utils_thrpool_hdl hdl);

// Module start ("Module_ThrPool", semaphore "exceptSem", thread
// "TskMonitor") and stop; stop: -1 while pools remain (listed by name).
int QVIVS_SDK_Utils_ThrPoolInit(void);
int QVIVS_SDK_Utils_ThrPoolDeInit(void);

// obj: one pool or null for all. cmd 0 set enable (param int*), 1 reset,
// 2 worker listing, 5 start switch, 6 start workers (-1 when a thread cannot
// be created or the pool is not listed); other commands -1.
int QVIVS_SDK_Utils_ThrPoolDebug(void* obj, qvivs_sdk_debug_prm_s* prm);

#ifdef __cplusplus
}
#endif
