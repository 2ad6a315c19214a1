// Utility log: one print call filtered by a type mask, one replaceable sink.
#pragma once

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

// Message types; each selects bit (1 << type) of the mask.
#define QVIVS_SDK_LOG_TYPE_ERR 0
#define QVIVS_SDK_LOG_TYPE_WARN 1
#define QVIVS_SDK_LOG_TYPE_INFO 2
#define QVIVS_SDK_LOG_TYPE_DBG 3

// LogCtrl commands.
#define QVIVS_SDK_LOG_CTRL_SET_MASK 1
#define QVIVS_SDK_LOG_CTRL_TO_FILE 2

// The log-write callback: (type, colour index, format, arguments) -> result
// handed back by QVIVS_SDK_Utils_LogPrint.
typedef int (*qvivs_sdk_utils_log_write_cb)(int type, int colour, const char* fmt, va_list args);

typedef struct qvivs_sdk_utils_log_reg_s {
  qvivs_sdk_utils_log_write_cb write;
} qvivs_sdk_utils_log_reg_s;

typedef struct qvivs_sdk_utils_log_ctrl_s {
  int cmd;      // QVIVS_SDK_LOG_CTRL_*
  void* param;  // cmd 1: int* new mask; cmd 2: qvivs_sdk_utils_log2file_s*
} qvivs_sdk_utils_log_ctrl_s;

typedef struct qvivs_sdk_utils_log2file_s {
  int enable;          // 1 = write to "<basePath>libRudEzi.txt", else console
  char basePath[128];  // prefix joined to the file name as is
  int sizeLimit;       // bytes; 0 = 524288
  int policy;          // full file: 0 back to console, 1 wrap to file head
} qvivs_sdk_utils_log2file_s;

// Prints when bit (1 << type) of the mask is set; returns the sink's result,
// 0 when filtered. Any thread; no lock.
int QVIVS_SDK_Utils_LogPrint(int type, int colour, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Replaces the sink. Null record or callback: "Invalid params" and -1.
int QVIVS_SDK_Utils_LogRegister(const qvivs_sdk_utils_log_reg_s* reg);

// cmd 1 sets the mask, cmd 2 switches console/file. Returns 0; -1 for a
// policy above 1 or a log file that cannot be opened.
int QVIVS_SDK_Utils_LogCtrl(const qvivs_sdk_utils_log_ctrl_s* ctrl);

// The default sink (console in colour, or the size-limited log file).
int QVIVS_SDK_Utils_LogWrite2File(int type, int colour, const char* fmt, va_list args);

// Start and stop of the log module ("Module_Log"), run by the utility
// module set.
int QVIVS_SDK_Utils_LogInit(void);
int QVIVS_SDK_Utils_LogDeInit(void);

#ifdef __cplusplus
}
#endif
