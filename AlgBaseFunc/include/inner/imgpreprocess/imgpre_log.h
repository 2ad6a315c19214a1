// Log lines of the picture routines: module "alg_basefunc", written when the
// module's level allows the line's level.
#pragma once

#include "alg_module_log.h"

#define IMGPRE_LOG_MODULE "alg_basefunc"

// An "Error" line under the calling function's name.
#define IMGPRE_LOG_ERROR(...) ALG_LOG(IMGPRE_LOG_MODULE, ALG_LOG_ERROR, __VA_ARGS__)
// An "Error" line under a given function name.
#define IMGPRE_LOG_ERROR_IN(function, ...) \
  ALG_LOG_AT(IMGPRE_LOG_MODULE, ALG_LOG_ERROR, __FILE__, (function), __VA_ARGS__)
// A "Warning" line under the calling function's name.
#define IMGPRE_LOG_WARNING(...) ALG_LOG(IMGPRE_LOG_MODULE, ALG_LOG_WARNING, __VA_ARGS__)
// An "Error" line of the NEON path under a given function name: module
// "AlgBaseFunc", written when the base level allows it.
#define IMGPRE_ARM_LOG_ERROR_IN(function, ...) \
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, __FILE__, (function), __VA_ARGS__)
