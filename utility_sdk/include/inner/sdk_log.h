// Line forms of the utility SDK's own messages and its fatal check.
#pragma once

#include <cstdlib>

#include "qvivs_sdk_utils_log.h"

// "_AT" forms name the printing function explicitly, for messages that carry
// another function's name than the one that prints them.
#define QVU_ERR_AT(func, line, fmt, ...) \
  QVIVS_SDK_Utils_LogPrint(0, 1, "[qvivs_utils] ERROR  (%s|%d): " fmt, func, line, ##__VA_ARGS__)
#define QVU_WARN_AT(func, line, fmt, ...) \
  QVIVS_SDK_Utils_LogPrint(1, 8, "[qvivs_utils] WARN  (%s|%d): " fmt, func, line, ##__VA_ARGS__)
#define QVU_INFO_AT(func, fmt, ...) \
  QVIVS_SDK_Utils_LogPrint(2, 2, "[qvivs_utils] (%s):" fmt, func, ##__VA_ARGS__)

#define QVU_ERR(fmt, ...) QVU_ERR_AT(__func__, __LINE__, fmt, ##__VA_ARGS__)
#define QVU_WARN(fmt, ...) QVU_WARN_AT(__func__, __LINE__, fmt, ##__VA_ARGS__)
#define QVU_INFO(fmt, ...) QVU_INFO_AT(__func__, fmt, ##__VA_ARGS__)
// Debug listings: no level word, no function.
#define QVU_DBG(fmt, ...) QVIVS_SDK_Utils_LogPrint(3, 0, "[qvivs_utils] " fmt, ##__VA_ARGS__)

namespace qvivs_sdk {
// Whether the log's mask lets lines of this type (0 error .. 3 debug) print,
// for output that does not go through the log.
bool LogMaskAllows(int type);
}  // namespace qvivs_sdk

#define QVU_ASSERT_RECORD_AT(func, line) \
  QVIVS_SDK_Utils_LogPrint(0, 1, "[qvivs_utils] ASSERT (%s|%d)\r\n", func, line)

// Fatal check that a caller's values or the environment can reach: the
// ASSERT record, then the operation returns its failure result.
#define QVU_CHECK_RET_AT(func, cond, ret)   \
  do {                                      \
    if (!(cond)) {                          \
      QVU_ASSERT_RECORD_AT(func, __LINE__); \
      return ret;                           \
    }                                       \
  } while (0)
#define QVU_CHECK_RET(cond, ret) QVU_CHECK_RET_AT(__func__, cond, ret)
#define QVU_CHECK_VOID(cond)                    \
  do {                                          \
    if (!(cond)) {                              \
      QVU_ASSERT_RECORD_AT(__func__, __LINE__); \
      return;                                   \
    }                                           \
  } while (0)

// A broken internal invariant: the ASSERT record, then the process stops.
#define QVU_INVARIANT(cond)                     \
  do {                                          \
    if (!(cond)) {                              \
      QVU_ASSERT_RECORD_AT(__func__, __LINE__); \
      std::abort();                             \
    }                                           \
  } while (0)
