// Start, stop and debug dispatch of the utility module set.
//
// Like the operating-system layer, the set remembers which modules it holds
// a reference on, so a stop that ended early at a refusing module and a
// later start leave every module's count balanced.
#include "qvivs_sdk.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvivs_sdk_utils_modules.h"
#include "qvivs_sdk_utils_rbtree.h"
#include "qvivs_sdk_utils_thrpool.h"
#include "sdk_log.h"
#include "sdk_module_set.h"

namespace {

int StopUtilsNothing() { return 0; }

using qvivs_sdk::HeldModule;

enum UtilsModule {
  kUtilsLog,
  kUtilsBitBuf,
  kUtilsThrPool,
  kUtilsRbTree,
  kUtilsConsole,
  kUtilsVpp,
  kUtilsRingBuffer,
  kUtilsVio,
  kUtilsArena,
  kUtilsArenaPool,
  kUtilsModuleCount
};

// In start order. The console is started once per process and never stopped.
HeldModule g_utilsModules[kUtilsModuleCount] = {
    {QVIVS_SDK_Utils_LogInit, QVIVS_SDK_Utils_LogDeInit, "QVIVS_SDK_Utils_LogInit()",
     "QVIVS_SDK_Utils_LogDeInit()", false},
    {QVIVS_SDK_Utils_BitBufInit, QVIVS_SDK_Utils_BitBufDeInit, "QVIVS_SDK_Utils_BitBufInit()",
     "QVIVS_SDK_Utils_BitBufDeInit()", false},
    {QVIVS_SDK_Utils_ThrPoolInit, QVIVS_SDK_Utils_ThrPoolDeInit, "QVIVS_SDK_Utils_ThrPoolInit()",
     "QVIVS_SDK_Utils_ThrPoolDeInit()", false},
    {QVIVS_SDK_Utils_RbTreeInit, QVIVS_SDK_Utils_RbTreeDeInit, "QVIVS_SDK_Utils_RbTreeInit()",
     "QVIVS_SDK_Utils_RbTreeDeInit()", false},
    {QVIVS_SDK_Utils_ConsoleInit, StopUtilsNothing, "QVIVS_SDK_Utils_ConsoleInit()", nullptr,
     false},
    {QVIVS_SDK_Utils_Vpp_Init, QVIVS_SDK_Utils_VppDeInit, "QVIVS_SDK_Utils_Vpp_Init()",
     "QVIVS_SDK_Utils_VppDeInit()", false},
    {QVIVS_SDK_Utils_RingBuffer_Init, QVIVS_SDK_Utils_RingBufferDeInit,
     "QVIVS_SDK_Utils_RingBuffer_Init()", "QVIVS_SDK_Utils_RingBufferDeInit()", false},
    {QVIVS_SDK_Utils_Vio_Init, QVIVS_SDK_Utils_VioDeInit, "QVIVS_SDK_Utils_Vio_Init()",
     "QVIVS_SDK_Utils_VioDeInit()", false},
    {QVIVS_SDK_Utils_Arena_Init, QVIVS_SDK_Utils_Arena_DeInit, "QVIVS_SDK_Utils_Arena_Init()",
     "QVIVS_SDK_Utils_Arena_DeInit()", false},
    {QVIVS_SDK_Utils_ArenaPool_Init, QVIVS_SDK_Utils_ArenaPool_DeInit,
     "QVIVS_SDK_Utils_ArenaPool_Init()", "QVIVS_SDK_Utils_ArenaPool_DeInit()", false},
};

const int kUtilsStopOrder[] = {kUtilsBitBuf, kUtilsThrPool,    kUtilsRbTree,
                               kUtilsVpp,    kUtilsRingBuffer, kUtilsLog,
                               kUtilsVio,    kUtilsArena,      kUtilsArenaPool};

}  // namespace

extern "C" {

int QVIVS_SDK_Utils_Init(void) {
  return qvivs_sdk::StartHeldModules(g_utilsModules, kUtilsModuleCount, __func__);
}

int QVIVS_SDK_Utils_DeInit(void) {
  int ret = qvivs_sdk::StopHeldModules(
      g_utilsModules, kUtilsStopOrder,
      static_cast<int>(sizeof(kUtilsStopOrder) / sizeof(kUtilsStopOrder[0])), __func__);
  if (ret != 0) return ret;
  // The console stays initialised for the life of the process.
  g_utilsModules[kUtilsConsole].held = false;
  return 0;
}

int QVIVS_SDK_Utils_Debug(qvivs_sdk_debug_prm_s* prm) {
  QVU_CHECK_RET(prm != nullptr, -1);
  void* obj = prm->obj;
  switch (prm->module) {
    case 0:
      // One object cannot belong to four modules: "all" means every object.
      QVIVS_SDK_Utils_BitBufDebug(nullptr, prm);
      QVIVS_SDK_Utils_ThrPoolDebug(nullptr, prm);
      QVIVS_SDK_Utils_Mem_Debug(nullptr, prm);
      return QVIVS_SDK_Utils_RbTreeDebug(nullptr, prm);
    case 1:
      return 0;
    case 2:
      return QVIVS_SDK_Utils_BitBufDebug(obj, prm);
    case 4:
      return QVIVS_SDK_Utils_Mem_Debug(static_cast<qvivs_sdk_utils_mem_hdl>(obj), prm);
    case 5:
      return QVIVS_SDK_Utils_ThrPoolDebug(obj, prm);
    case 6:
      return QVIVS_SDK_Utils_RbTreeDebug(obj, prm);
    case 8:
      return QVIVS_SDK_Utils_Arena_Debug(obj, prm);
    case 9:
      return QVIVS_SDK_Utils_ArenaPool_Debug(obj, prm);
    default:
      QVU_ERR("Invalid Utils module:%d\n", prm->module);
      return -1;
  }
}

}  // extern "C"
