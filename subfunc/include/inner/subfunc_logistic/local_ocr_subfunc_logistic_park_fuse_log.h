// Log lines of the park fusion: module "OCR_FUNC", gated by the
// sub-function's own level (read from "SubfuncLogisticParkFuse" when it is
// made): error lines above 1, warning above 2, info above 3, debug above 4.
// Used inside member functions (they read log_level_).
#pragma once

#include "alg_module_log.h"
#include "ocr_func_log.h"
#include "subfunc_logistic/qvocr_logistic_utils.h"

#define PARK_FUSE_LOG(above, level, ...)                                                        \
  do {                                                                                          \
    if (log_level_ > (above))                                                                   \
      AlgBaseFunc_LogPrint(OCR_FUNC_LOG_MODULE, AlgBaseFunc_LevelName(level), "File", __LINE__, \
                           "function", __VA_ARGS__);                                            \
  } while (0)
#define PARK_FUSE_LOGE(...) PARK_FUSE_LOG(1, ALG_LOG_ERROR, __VA_ARGS__)
#define PARK_FUSE_LOGW(...) PARK_FUSE_LOG(2, ALG_LOG_WARNING, __VA_ARGS__)
#define PARK_FUSE_LOGI(...) PARK_FUSE_LOG(3, ALG_LOG_INFO, __VA_ARGS__)
#define PARK_FUSE_LOGD(...) PARK_FUSE_LOG(4, ALG_LOG_DEBUG, __VA_ARGS__)

// A failed check names its condition and source, and ends the operation.
#define PARK_FUSE_CHECK(cond, file)                                     \
  do {                                                                  \
    if (!(cond)) {                                                      \
      PARK_FUSE_LOGW("%s failed at %s:%d.\n", #cond, (file), __LINE__); \
      return kLogisticParamError;                                       \
    }                                                                   \
  } while (0)
