// The operator engine's messages: module "RIR_UZ" of the algorithm
// libraries' log. Every line names the literal source "File" and function
// "function". A line of a level is written only when the module's level is
// at least that level (error above 1, warning above 2, ...); its arguments
// are not evaluated otherwise. "Always" lines are written at every level.
#pragma once

#include "alg_module_log.h"

#define OX_LOG_MODULE "RIR_UZ"

#define OX_LOG_AT_LEVEL(level, ...) \
  ALG_LOG_AT(OX_LOG_MODULE, (level), "File", "function", __VA_ARGS__)

#define OX_LOGE(...) OX_LOG_AT_LEVEL(ALG_LOG_ERROR, __VA_ARGS__)
#define OX_LOGW(...) OX_LOG_AT_LEVEL(ALG_LOG_WARNING, __VA_ARGS__)
#define OX_LOGI(...) OX_LOG_AT_LEVEL(ALG_LOG_INFO, __VA_ARGS__)
#define OX_LOGD(...) OX_LOG_AT_LEVEL(ALG_LOG_DEBUG, __VA_ARGS__)
#define OX_LOGV(...) OX_LOG_AT_LEVEL(ALG_LOG_VERBOSE, __VA_ARGS__)

#define OX_LOG_ALWAYS(...)                                                                     \
  AlgBaseFunc_LogPrint(OX_LOG_MODULE, AlgBaseFunc_LevelName(ALG_LOG_SILENT), "File", __LINE__, \
                       "function", __VA_ARGS__)
