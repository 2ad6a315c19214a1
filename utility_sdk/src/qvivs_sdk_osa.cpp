// Start, stop and debug dispatch of the operating-system layer.
//
// The layer remembers which modules it holds a reference on, so a stop that
// ended early at a refusing module, followed by a new start, takes exactly
// the references it gave up: every module ends with a balanced count.
#include <cstddef>

#include "qvivs_sdk.h"
#include "qvivs_sdk_osa_que.h"
#include "qvivs_sdk_osa_thr.h"
#include "sdk_log.h"
#include "sdk_osa_layer.h"
#include "sdk_sequence_trace.h"
#include "sdk_start_hooks.h"

namespace {

struct OsaModule {
  int (*start)();
  int (*stop)();
  const char* startText;
  const char* stopText;
  bool held;
};

enum Module { kMem, kMutex, kMsgQ, kMbx, kSem, kThr, kTsk, kQue, kQuePri, kTime, kModuleCount };

// In start order.
OsaModule g_modules[kModuleCount] = {
    {QVIVS_SDK_Utils_Mem_Init, QVIVS_SDK_Utils_Mem_DeInit, "QVIVS_SDK_Utils_Mem_Init()",
     "QVIVS_SDK_Utils_Mem_DeInit()", false},
    {QVIVS_SDK_Osa_MutexInit, QVIVS_SDK_Osa_MutexDeInit, "QVIVS_SDK_Osa_MutexInit()",
     "QVIVS_SDK_Osa_MutexDeInit()", false},
    {QVIVS_SDK_Osa_MsgQInit, QVIVS_SDK_Osa_MsgQDeInit, "QVIVS_SDK_Osa_MsgQInit()",
     "QVIVS_SDK_Osa_MsgQDeInit()", false},
    {QVIVS_SDK_Osa_MbxInit, QVIVS_SDK_Osa_MbxDeInit, "QVIVS_SDK_Osa_MbxInit()",
     "QVIVS_SDK_Osa_MbxDeInit()", false},
    {QVIVS_SDK_Osa_SemInit, QVIVS_SDK_Osa_SemDeInit, "QVIVS_SDK_Osa_SemInit()",
     "QVIVS_SDK_Osa_SemDeInit()", false},
    {QVIVS_SDK_Osa_ThrInit, QVIVS_SDK_Osa_ThrDeInit, "QVIVS_SDK_Osa_ThrInit()",
     "QVIVS_SDK_Osa_ThrDeInit()", false},
    {QVIVS_SDK_Osa_TskInit, QVIVS_SDK_Osa_TskDeInit, "QVIVS_SDK_Osa_TskInit()",
     "QVIVS_SDK_Osa_TskDeInit()", false},
    {QVIVS_SDK_Osa_QueInit, QVIVS_SDK_Osa_QueDeInit, "QVIVS_SDK_Osa_QueInit()",
     "QVIVS_SDK_Osa_QueDeInit()", false},
    {QVIVS_SDK_Osa_QuePriInit, QVIVS_SDK_Osa_QuePriDeInit, "QVIVS_SDK_Osa_QuePriInit()",
     "QVIVS_SDK_Osa_QuePriDeInit()", false},
    {QVIVS_SDK_Osa_TimeInit, QVIVS_SDK_Osa_TimeDeInit, "QVIVS_SDK_Osa_TimeInit()",
     "QVIVS_SDK_Osa_TimeDeInit()", false},
};

// The memory module is stopped by QVIVS_SDK_DeInit, after everything else.
const Module kStopOrder[] = {kThr, kTsk, kSem, kQue, kQuePri, kMsgQ, kMbx, kTime, kMutex};

int StopModule(OsaModule& module) {
  module.held = false;
  qvivs_sdk::TraceSequenceStep(module.stopText);
  return module.stop();
}

}  // namespace

namespace qvivs_sdk {
int OsaReleaseMemoryModule() {
  if (!g_modules[kMem].held) return 0;
  return StopModule(g_modules[kMem]);
}
}  // namespace qvivs_sdk

extern "C" {

int QVIVS_SDK_Osa_Init(void) {
  bool startedNow[kModuleCount] = {};
  for (int i = 0; i < kModuleCount; ++i) {
    if (g_modules[i].held) continue;
    qvivs_sdk::TraceSequenceStep(g_modules[i].startText);
    int ret = g_modules[i].start();
    if (ret != 0) {
      QVU_ASSERT_RECORD_AT(__func__, __LINE__);
      // All or nothing: what this call started is stopped again.
      for (int j = i - 1; j >= 0; --j) {
        if (startedNow[j]) StopModule(g_modules[j]);
      }
      return -1;
    }
    g_modules[i].held = true;
    startedNow[i] = true;
  }
  QVU_INFO(" Init Done !!!\n");
  return 0;
}

int QVIVS_SDK_Osa_DeInit(void) {
  for (Module m : kStopOrder) {
    if (!g_modules[m].held) continue;
    int ret = StopModule(g_modules[m]);
    if (ret != 0) {
      QVU_ERR("%s return error! code:%d\n", g_modules[m].stopText, ret);
      return ret;
    }
  }
  return 0;
}

int QVIVS_SDK_Osa_Debug(qvivs_sdk_debug_prm_s* prm) {
  QVU_CHECK_RET(prm != nullptr, 0);
  void* obj = prm->obj;
  switch (prm->module) {
    case 0:
      QVIVS_SDK_Osa_ThrDebug(obj, prm);
      QVIVS_SDK_Osa_SemDebug(obj, prm);
      QVIVS_SDK_Osa_MsgQDebug(obj, prm);
      QVIVS_SDK_Osa_MutexDebug(obj, prm);
      QVIVS_SDK_Osa_QueDebug(obj, prm);
      QVIVS_SDK_Utils_ThrPoolDebug(obj, prm);
      break;
    case 1:
      QVIVS_SDK_Osa_MsgQDebug(obj, prm);
      break;
    case 3:
      QVIVS_SDK_Osa_QueDebug(obj, prm);
      break;
    case 4:
      QVIVS_SDK_Osa_SemDebug(obj, prm);
      break;
    case 5:
      QVIVS_SDK_Osa_MutexDebug(obj, prm);
      break;
    case 6:
      QVIVS_SDK_Osa_ThrDebug(obj, prm);
      break;
    case 11:
      QVIVS_SDK_Utils_ThrPoolDebug(obj, prm);
      break;
    default:
      QVU_ERR("Invalid Osa Module:%d\n", prm->module);
      break;
  }
  return 0;
}

}  // extern "C"
