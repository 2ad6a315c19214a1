// Start and stop of the utility module set.
//
// Like the operating-system layer, the set remembers which modules it holds
// a reference on, so a stop that ended early at a refusing module and a
// later start leave every module's count balanced.
#include "qvivs_sdk.h"
#include "qvivs_sdk_utils_rbtree.h"
#include "sdk_log.h"

namespace {

struct UtilsModule {
  int (*start)();
  int (*stop)();
  const char* stopText;
  bool held;
};

enum Module { kLog, kRbTree, kModuleCount };

// In start order.
UtilsModule g_modules[kModuleCount] = {
    {QVIVS_SDK_Utils_LogInit, QVIVS_SDK_Utils_LogDeInit, "QVIVS_SDK_Utils_LogDeInit()", false},
    {QVIVS_SDK_Utils_RbTreeInit, QVIVS_SDK_Utils_RbTreeDeInit, "QVIVS_SDK_Utils_RbTreeDeInit()",
     false},
};

const Module kStopOrder[] = {kRbTree, kLog};

}  // namespace

extern "C" {

int QVIVS_SDK_Utils_Init(void) {
  bool startedNow[kModuleCount] = {};
  for (int i = 0; i < kModuleCount; ++i) {
    if (g_modules[i].held) continue;
    if (g_modules[i].start() != 0) {
      QVU_ASSERT_RECORD_AT(__func__, __LINE__);
      for (int j = i - 1; j >= 0; --j) {
        if (startedNow[j]) {
          g_modules[j].held = false;
          g_modules[j].stop();
        }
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
    g_modules[m].held = false;
    int ret = g_modules[m].stop();
    if (ret != 0) {
      QVU_ERR("%s return error! code:%d\n", g_modules[m].stopText, ret);
      return ret;
    }
  }
  return 0;
}

}  // extern "C"
