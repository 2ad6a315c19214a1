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
#include "sdk_sequence_trace.h"

namespace {

int StopNothing() { return 0; }

struct UtilsModule {
  int (*start)();
  int (*stop)();
  const char* startText;
  const char* stopText;
  bool held;
};

enum Module {
  kLog,
  kBitBuf,
  kThrPool,
  kRbTree,
  kConsole,
  kVpp,
  kRingBuffer,
  kVio,
  kArena,
  kArenaPool,
  kModuleCount
};

// In start order. The console is started once per process and never stopped.
UtilsModule g_modules[kModuleCount] = {
    {QVIVS_SDK_Utils_LogInit, QVIVS_SDK_Utils_LogDeInit, "QVIVS_SDK_Utils_LogInit()",
     "QVIVS_SDK_Utils_LogDeInit()", false},
    {QVIVS_SDK_Utils_BitBufInit, QVIVS_SDK_Utils_BitBufDeInit, "QVIVS_SDK_Utils_BitBufInit()",
     "QVIVS_SDK_Utils_BitBufDeInit()", false},
    {QVIVS_SDK_Utils_ThrPoolInit, QVIVS_SDK_Utils_ThrPoolDeInit, "QVIVS_SDK_Utils_ThrPoolInit()",
     "QVIVS_SDK_Utils_ThrPoolDeInit()", false},
    {QVIVS_SDK_Utils_RbTreeInit, QVIVS_SDK_Utils_RbTreeDeInit, "QVIVS_SDK_Utils_RbTreeInit()",
     "QVIVS_SDK_Utils_RbTreeDeInit()", false},
    {QVIVS_SDK_Utils_ConsoleInit, StopNothing, "QVIVS_SDK_Utils_ConsoleInit()", nullptr, false},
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

const Module kStopOrder[] = {kBitBuf, kThrPool, kRbTree, kVpp,      kRingBuffer,
                             kLog,    kVio,     kArena,  kArenaPool};

int StopModule(UtilsModule& module) {
  module.held = false;
  qvivs_sdk::TraceSequenceStep(module.stopText);
  return module.stop();
}

}  // namespace

extern "C" {

int QVIVS_SDK_Utils_Init(void) {
  bool startedNow[kModuleCount] = {};
  for (int i = 0; i < kModuleCount; ++i) {
    if (g_modules[i].held) continue;
    qvivs_sdk::TraceSequenceStep(g_modules[i].startText);
    if (g_modules[i].start() != 0) {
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

int QVIVS_SDK_Utils_DeInit(void) {
  for (Module m : kStopOrder) {
    if (!g_modules[m].held) continue;
    int ret = StopModule(g_modules[m]);
    if (ret != 0) {
      QVU_ERR("%s return error! code:%d\n", g_modules[m].stopText, ret);
      return ret;
    }
  }
  // The console stays initialised for the life of the process.
  g_modules[kConsole].held = false;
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
