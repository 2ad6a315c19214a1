// Bounded pointer queues, priority handles and message queues.
#pragma once

#include "qvivs_sdk_debug.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qvivs_sdk_osa_que_create_prm_s {
  int maxElemCnt;  // capacity, above 0
  char name[128];
  int debug;  // kept with the queue (debug set-enable)
} qvivs_sdk_osa_que_create_prm_s;

typedef struct qvivs_sdk_osa_que_obj_s* qvivs_sdk_osa_que_hdl;
typedef struct qvivs_sdk_osa_msgq_obj_s* qvivs_sdk_osa_msgq_hdl;

// Priority handle: que is a queue when prioFlag is 0, a message queue when 1.
typedef struct qvivs_sdk_osa_quepri_hdl_s {
  void* que;
  int prioFlag;
} qvivs_sdk_osa_quepri_hdl_s;

// 0; -1 before QVIVS_SDK_Init, for a capacity below 1 or null arguments.
int QVIVS_SDK_Osa_QueCreate(qvivs_sdk_osa_que_hdl* hdl, const qvivs_sdk_osa_que_create_prm_s* prm);
// 0; queued pointers are dropped. Waiters must be stopped first.
int QVIVS_SDK_Osa_QueDelete(qvivs_sdk_osa_que_hdl hdl);
// timeoutMs -1 waits without limit, 0 does not wait. 0 stored; -1 full with
// 0 or a failed wait; -2 time-out. Waits are cancellation points.
int QVIVS_SDK_Osa_QuePut(qvivs_sdk_osa_que_hdl hdl, void* data, int timeoutMs);
// As QuePut; *data is null unless 0 is returned.
int QVIVS_SDK_Osa_QueGet(qvivs_sdk_osa_que_hdl hdl, void** data, int timeoutMs);
// Read under the queue's lock.
int QVIVS_SDK_Osa_QueGetCount(qvivs_sdk_osa_que_hdl hdl);
int QVIVS_SDK_Osa_QueIsEmpty(qvivs_sdk_osa_que_hdl hdl);
int QVIVS_SDK_Osa_QueGetMaxCount(qvivs_sdk_osa_que_hdl hdl);

// A message queue: a max-heap of (priority, pointer) listed in the
// message-queue module. 0, or -1 as QueCreate.
int QVIVS_SDK_Osa_MsgQCreate(qvivs_sdk_osa_msgq_hdl* hdl,
                             const qvivs_sdk_osa_que_create_prm_s* prm);
int QVIVS_SDK_Osa_MsgQDelete(qvivs_sdk_osa_msgq_hdl hdl);

// Flag 0: QuePut/QueGet with time-out -1. Flag 1: the message queue, highest
// priority first, waiting without limit. The int argument is not used.
int QVIVS_SDK_Osa_QuePutWithPrio(qvivs_sdk_osa_quepri_hdl_s* hdl, void* data, int unused,
                                 unsigned int priority);
int QVIVS_SDK_Osa_QueGetWithPrio(qvivs_sdk_osa_quepri_hdl_s* hdl, void** data, int unused);

int QVIVS_SDK_Osa_QueInit(void);
int QVIVS_SDK_Osa_QueDeInit(void);
int QVIVS_SDK_Osa_QuePriInit(void);
int QVIVS_SDK_Osa_QuePriDeInit(void);
int QVIVS_SDK_Osa_MsgQInit(void);
int QVIVS_SDK_Osa_MsgQDeInit(void);
int QVIVS_SDK_Osa_MbxInit(void);
int QVIVS_SDK_Osa_MbxDeInit(void);

// Module number 3 (queues) and 1 (message queues) of QVIVS_SDK_Osa_Debug:
// 0 set enable, 1 reset, 2 print; -1 for other commands.
int QVIVS_SDK_Osa_QueDebug(void* obj, qvivs_sdk_debug_prm_s* prm);
int QVIVS_SDK_Osa_MsgQDebug(void* obj, qvivs_sdk_debug_prm_s* prm);

#ifdef __cplusplus
}
#endif
