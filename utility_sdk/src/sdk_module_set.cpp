/*
 * Starts and stops a table of modules as a set, using each entry's held flag to know what is
 * running. Starting goes in table order and is undone on failure; stopping follows a separate
 * index list.
 */
#include "sdk_module_set.h"

#include <cstdlib>

#include "sdk_log.h"
#include "sdk_sequence_trace.h"

namespace qvivs_sdk {

int StopHeldModule(HeldModule& module) {
  // Cleared before the stop call, so a module whose stop fails is not stopped again by a later
  // pass.
  module.held = false;
  TraceSequenceStep(module.stopText);
  return module.stop();
}

int StartHeldModules(HeldModule* modules, int count, const char* function) {
  // At most one flag per module of the largest set.
  constexpr int kMaxModules = 32;
  QVU_INVARIANT(count <= kMaxModules);
  bool startedNow[kMaxModules] = {};
  for (int i = 0; i < count; ++i) {
    if (modules[i].held) continue;
    TraceSequenceStep(modules[i].startText);
    if (modules[i].start() != 0) {
      QVU_ASSERT_RECORD_AT(function, __LINE__);
      // All or nothing: what this call started is stopped again.
      for (int j = i - 1; j >= 0; --j) {
        if (startedNow[j]) StopHeldModule(modules[j]);
      }
      return -1;
    }
    modules[i].held = true;
    startedNow[i] = true;
  }
  QVU_INFO_AT(function, " Init Done !!!\n");
  return 0;
}

// order holds indexes into modules. The first failure ends the pass and leaves later modules held,
// so another call continues with those.
int StopHeldModules(HeldModule* modules, const int* order, int orderCount, const char* function) {
  for (int k = 0; k < orderCount; ++k) {
    HeldModule& module = modules[order[k]];
    if (!module.held) continue;
    int ret = StopHeldModule(module);
    if (ret != 0) {
      QVU_ERR_AT(function, __LINE__, "%s return error! code:%d\n", module.stopText, ret);
      return ret;
    }
  }
  return 0;
}

}  // namespace qvivs_sdk
