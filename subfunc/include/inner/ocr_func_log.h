// The messages of the sub-function module and of every sub-function: module
// "OCR_FUNC" of the algorithm libraries' log. Every line names the literal
// source "File" and function "function". A line of a level is written only
// when the module's level is at least that level (error above 1, warning
// above 2, info above 3, debug above 4); its arguments are not evaluated
// otherwise. "Always" lines are written at every level.
#pragma once

#include "alg_module_log.h"

#define OCR_FUNC_LOG_MODULE "OCR_FUNC"

#define OCR_FUNC_LOG_AT_LEVEL(level, ...) \
  ALG_LOG_AT(OCR_FUNC_LOG_MODULE, (level), "File", "function", __VA_ARGS__)

#define OCR_FUNC_LOGE(...) OCR_FUNC_LOG_AT_LEVEL(ALG_LOG_ERROR, __VA_ARGS__)
#define OCR_FUNC_LOGW(...) OCR_FUNC_LOG_AT_LEVEL(ALG_LOG_WARNING, __VA_ARGS__)
#define OCR_FUNC_LOGI(...) OCR_FUNC_LOG_AT_LEVEL(ALG_LOG_INFO, __VA_ARGS__)
#define OCR_FUNC_LOGD(...) OCR_FUNC_LOG_AT_LEVEL(ALG_LOG_DEBUG, __VA_ARGS__)
#define OCR_FUNC_LOGV(...) OCR_FUNC_LOG_AT_LEVEL(ALG_LOG_VERBOSE, __VA_ARGS__)

#define OCR_FUNC_LOG_ALWAYS(...)                                                           \
  AlgBaseFunc_LogPrint(OCR_FUNC_LOG_MODULE, AlgBaseFunc_LevelName(ALG_LOG_SILENT), "File", \
                       __LINE__, "function", __VA_ARGS__)
