// Threads of the operating-system layer: named, with a scheduling policy and
// priority, optional CPU binding, and a record the "thread" listing shows.
#pragma once

#include "qvivs_sdk_debug.h"

#ifdef __cplusplus
extern "C" {
#endif

// Scheduling types of the create record.
#define QVIVS_SDK_THR_SCHED_RR 0  // also 2 and any unknown value
#define QVIVS_SDK_THR_SCHED_OTHER 1
#define QVIVS_SDK_THR_SCHED_FIFO 3

typedef void* (*qvivs_sdk_osa_thr_entry)(void* arg);

// Zero it first; fields marked "not read" are kept for callers.
typedef struct qvivs_sdk_osa_thr_create_prm_s {
  qvivs_sdk_osa_thr_entry entry;
  int reserved0;  // not read
  int priority;   // written back: the priority actually used
  int stackSize;  // bytes; 0 = system default
  void* arg;
  int reserved1;  // not read
  void* userData;
  int reserved2;  // not read
  char name[128];
  int reserved3;  // not read
  int schedType;  // QVIVS_SDK_THR_SCHED_*
} qvivs_sdk_osa_thr_create_prm_s;

typedef struct qvivs_sdk_osa_thr_obj_s* qvivs_sdk_osa_thr_hdl;

// Starts a thread running entry(arg). 0; -1 before QVIVS_SDK_Init, for null
// arguments or no memory; the system error when the attributes cannot be set
// or the start is refused (EPERM: no real-time rights). *hdl is null on failure.
int QVIVS_SDK_Osa_ThrCreate(qvivs_sdk_osa_thr_hdl* hdl, qvivs_sdk_osa_thr_create_prm_s* prm);
// mode 1 cancels a thread that has not called ThrExit, then joins; other
// modes only join. Frees the handle. 0, or the failure of the cancel/join.
int QVIVS_SDK_Osa_ThrDelete(qvivs_sdk_osa_thr_hdl hdl, int mode);
int QVIVS_SDK_Osa_ThrJoin(qvivs_sdk_osa_thr_hdl hdl);
// Called by the thread itself: marks it exited and ends it with retval.
void QVIVS_SDK_Osa_ThrExit(qvivs_sdk_osa_thr_hdl hdl, void* retval);
int QVIVS_SDK_Osa_ThrIsExit(qvivs_sdk_osa_thr_hdl hdl);
int QVIVS_SDK_Osa_ThrIncRunCnt(qvivs_sdk_osa_thr_hdl hdl);
int QVIVS_SDK_Osa_ThrSetPid(qvivs_sdk_osa_thr_hdl hdl, int pid);
// Records tid, its CPU mask and the thread's stack attributes.
int QVIVS_SDK_Osa_ThrGetAttributes(qvivs_sdk_osa_thr_hdl hdl, int tid);
const char* QVIVS_SDK_Osa_ThrGetName(qvivs_sdk_osa_thr_hdl hdl);
// Pins the thread to one CPU and refreshes its CPU mask. 0 or the failure.
int QVIVS_SDK_Osa_ThrBind(qvivs_sdk_osa_thr_hdl hdl, int cpu);

// The caller's kernel thread id and the process id.
int QVIVS_SDK_Osa_GetTid(void);
int QVIVS_SDK_Osa_GetPid(void);

// Thread and task modules; other subsystems may take their own reference
// on the thread module.
int QVIVS_SDK_Osa_ThrInit(void);
int QVIVS_SDK_Osa_ThrDeInit(void);
int QVIVS_SDK_Osa_TskInit(void);
int QVIVS_SDK_Osa_TskDeInit(void);

// Module number 6 of QVIVS_SDK_Osa_Debug: 0 set enable, 1 reset, 2 print,
// 3 configure (obj: int* tid, param: qvivs_sdk_debug_thr_cfg_s*).
int QVIVS_SDK_Osa_ThrDebug(void* obj, qvivs_sdk_debug_prm_s* prm);
// Reconfigures the listed thread of kernel id *tid. Always 0.
int QVIVS_SDK_Osa_ThrDebugCfg(int* tid, qvivs_sdk_debug_thr_cfg_s* cfg);

#ifdef __cplusplus
}
#endif
