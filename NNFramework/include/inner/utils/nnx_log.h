// The runtime's messages: module "qvnnx" of the algorithm libraries' log,
// with the source file, line and operation name.
#pragma once

#include "alg_module_log.h"

#define NNX_LOG_MODULE "qvnnx"

#define NNX_LOG_AT_LEVEL(level, function, ...) \
  ALG_LOG_AT(NNX_LOG_MODULE, (level), __FILE__, (function), __VA_ARGS__)

#define NNX_LOGE(...) NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, __func__, __VA_ARGS__)
#define NNX_LOGW(...) NNX_LOG_AT_LEVEL(ALG_LOG_WARNING, __func__, __VA_ARGS__)
#define NNX_LOGI(...) NNX_LOG_AT_LEVEL(ALG_LOG_INFO, __func__, __VA_ARGS__)
#define NNX_LOGD(...) NNX_LOG_AT_LEVEL(ALG_LOG_DEBUG, __func__, __VA_ARGS__)
#define NNX_LOGF(...) NNX_LOG_AT_LEVEL(ALG_LOG_FATAL, __func__, __VA_ARGS__)

// A failed precondition: the condition's text as an error line, then -1.
#define NNX_CHECK_TEXT(cond, text) \
  do {                             \
    if (!(cond)) {                 \
      NNX_LOGE("%s\n", text);      \
      return -1;                   \
    }                              \
  } while (0)

#define NNX_CHECK(cond) NNX_CHECK_TEXT(cond, #cond)
#define NNX_CHECK_NOTNULL(p) NNX_CHECK_TEXT((p) != nullptr, "(NULL != (" #p "))")
#define NNX_CHECK_GT(a, b) NNX_CHECK_TEXT((a) > (b), "((" #a ") > (" #b "))")
#define NNX_CHECK_GE(a, b) NNX_CHECK_TEXT((a) >= (b), "((" #a ") >= (" #b "))")
#define NNX_CHECK_EQ(a, b) NNX_CHECK_TEXT((a) == (b), "((" #a ") == (" #b "))")
