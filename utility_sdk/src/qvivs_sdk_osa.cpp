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
#include "sdk_module_set.h"
#include "sdk_osa_layer.h"
#include "sdk_start_hooks.h"

namespace {

using qvivs_sdk::HeldModule;

enum OsaModule {
  kOsaMem,
  kOsaMutex,
  kOsaMsgQ,
  kOsaMbx,
  kOsaSem,
  kOsaThr,
  kOsaTsk,
  kOsaQue,
  kOsaQuePri,
  kOsaTime,
  kOsaModuleCount
};

// In start order.
HeldModule g_osaModules[kOsaModuleCount] = {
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
const int kOsaStopOrder[] = {kOsaThr,  kOsaTsk, kOsaSem,  kOsaQue,  kOsaQuePri,
                             kOsaMsgQ, kOsaMbx, kOsaTime, kOsaMutex};

}  // namespace

namespace qvivs_sdk {
int OsaReleaseMemoryModule() {
  if (!g_osaModules[kOsaMem].held) return 0;
  return qvivs_sdk::StopHeldModule(g_osaModules[kOsaMem]);
}
}  // namespace qvivs_sdk

extern "C" {

int QVIVS_SDK_Osa_Init(void) {
  return qvivs_sdk::StartHeldModules(g_osaModules, kOsaModuleCount, __func__);
}

int QVIVS_SDK_Osa_DeInit(void) {
  return qvivs_sdk::StopHeldModules(
      g_osaModules, kOsaStopOrder,
      static_cast<int>(sizeof(kOsaStopOrder) / sizeof(kOsaStopOrder[0])), __func__);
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
