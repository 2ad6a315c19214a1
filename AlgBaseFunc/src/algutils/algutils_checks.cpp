// The failed-check line of the public algorithm-utility operations.
#include "algutils/algutils_checks.h"

namespace algutils {

int32_t CheckFailed(const char* source, const char* function, const char* text, int line) {
  if (AlgBaseFunc_LogEnabled(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR))
    AlgBaseFunc_LogPrint(ALG_LOG_BASE_MODULE, AlgBaseFunc_LevelName(ALG_LOG_ERROR), source, line,
                         function, "check parameter \"%s\" failed!\n", text);
  return -2;
}

}  // namespace algutils
