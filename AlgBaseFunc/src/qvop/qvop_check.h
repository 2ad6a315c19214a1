// Parameter checks of the container interfaces: a failed condition is logged
// as "check parameter \"<text>\" failed!" and the call returns -2.
#pragma once

#include "alg_module_log.h"

#define QVOP_CHECK_FAILED(file, function, text)                  \
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, file, function, \
             "check parameter \"%s\" failed!\n", text)

// Returns -2 from the calling function when `cond` does not hold. Expects
// kFile and a `fn` naming the function in scope.
#define QVOP_CHECK(cond, text)            \
  do {                                    \
    if (!(cond)) {                        \
      QVOP_CHECK_FAILED(kFile, fn, text); \
      return -2;                          \
    }                                     \
  } while (0)
