// The SoC layer's log line:
//   colour "[L] [YYYY-MM-DD hh:mm:ss.mmm] func[line] (tid:T,pid:P) message" reset
// printed when SGMNN_PRINT_LEVEL exceeds the level's threshold (E 0, W 1, I 2,
// D 3, V 4); lines of level I carry no reset sequence.
#pragma once

#include <cstdint>

// Writes a text through the layer's one print function (sink or standard output).
void sgmnn_print(const char* text);
// printf-style sgmnn_print.
void sgmnn_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// One log line of level 'E', 'W', 'I', 'D' or 'V'.
void sgmnn_log(char level, const char* func, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// The V line of the switch readers: "(tid:%d, pid:%d)  " layout, printed when
// SGMNN_ENV_PRINT is set whatever the print level.
void sgmnn_env_log(const char* func, int line, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Local time "%4d-%02d-%02d %02d:%02d:%02d.%03d" in a per-thread buffer.
const char* get_time_str();

#define SGM_LOGE(...) sgmnn_log('E', __func__, __LINE__, __VA_ARGS__)
#define SGM_LOGW(...) sgmnn_log('W', __func__, __LINE__, __VA_ARGS__)
#define SGM_LOGI(...) sgmnn_log('I', __func__, __LINE__, __VA_ARGS__)
#define SGM_LOGD(...) sgmnn_log('D', __func__, __LINE__, __VA_ARGS__)
#define SGM_LOGV(...) sgmnn_log('V', __func__, __LINE__, __VA_ARGS__)
// Under a given function name (for lines several entry points share).
#define SGM_LOG_AS(level, func, ...) sgmnn_log(level, func, __LINE__, __VA_ARGS__)
