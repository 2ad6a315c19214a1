// Module log of the algorithm libraries: one level per module tag, one
// coloured header in front of each message, one replaceable writer.
#pragma once

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

// Levels of a module: a message of level L is written when the module's
// level is L or more. 0 silences the module.
#define ALG_LOG_SILENT 0
#define ALG_LOG_FATAL 1
#define ALG_LOG_ERROR 2
#define ALG_LOG_WARNING 3
#define ALG_LOG_INFO 4
#define ALG_LOG_DEBUG 5
#define ALG_LOG_VERBOSE 6

// The base module: its level also serves every module without one of its own.
#define ALG_LOG_BASE_MODULE "AlgBaseFunc"

// Writer of finished log text. `reserved` is always 0; the module log calls
// it with the format "%s" and the finished line as the single argument.
typedef int (*AlgBaseFunc_LogWriteFn)(void* context, int reserved, const char* format,
                                      va_list args);

// Registration record: the writer and the context handed to it.
typedef struct alg_basefunc_log_write_cb_s {
  AlgBaseFunc_LogWriteFn write;
  void* context;
} alg_basefunc_log_write_cb_s;

// Sets the level of `module` and returns its previous level (the base level
// for a module without one). "AlgBaseFunc" sets the base level. Any thread.
int AlgBaseFunc_SetLogLevel(const char* module, int level);

// The level of `module`: its own, else the base level. Never locks.
int AlgBaseFunc_GetLogLevel(const char* module);

// The base level (3 at load).
int AlgBaseFunc_GetBaseLogLevel(void);

// Writes one line: the coloured header "[module level][...file:line in
// function] " followed by the formatted message, through the registered
// writer. No level check: callers check (see ALG_LOG below), "Statistic" and
// "Always" lines are written unchecked. An empty message writes nothing.
// Lines are cut at 4096 bytes including the header. Any thread; returns 0.
int AlgBaseFunc_LogPrint(const char* module, const char* level_name, const char* file, int line,
                         const char* function, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

// Same as AlgBaseFunc_LogPrint with an argument list.
int AlgBaseFunc_LogPrintV(const char* module, const char* level_name, const char* file, int line,
                          const char* function, const char* format, va_list args);

// Replaces the writer and its context. Null record: the default writer
// (standard output) with a null context; a record with a null writer: the
// default writer with the record's context.
void AlgBaseFunc_RegisterLogWriteCb(const alg_basefunc_log_write_cb_s* record);

// The level word of a level (1 "Fatal" .. 6 "Verbose"); "Always" otherwise.
const char* AlgBaseFunc_LevelName(int level);

// True when a message of `level` is to be written for `module`.
static inline int AlgBaseFunc_LogEnabled(const char* module, int level) {
  return AlgBaseFunc_GetLogLevel(module) >= level;
}

// Version text of the algorithm library with its dependencies' texts, built
// and checked once. Returns 0 or the dependencies' OR-ed results when every
// check passed, -1 otherwise. Any thread.
int AlgBaseFunc_GetVersion(const char** version);

#ifdef __cplusplus
}
#endif

// Level-checked logging for the algorithm libraries, e.g.
//   ALG_LOG("qvnnx", ALG_LOG_ERROR, "bad size %d\n", n);
// ALG_LOG_AT names the source and function explicitly, e.g.
//   ALG_LOG_AT("AlgBaseFunc", ALG_LOG_ERROR, "AlgBaseFunc/src/qvop/qvop_matrix",
//              "QVOP_Matrix_Create", "check parameter \"%s\" failed!\n", "m != NULL");
#define ALG_LOG_AT(module, level, file, function, ...)                                           \
  do {                                                                                           \
    if (AlgBaseFunc_LogEnabled((module), (level)))                                               \
      AlgBaseFunc_LogPrint((module), AlgBaseFunc_LevelName(level), (file), __LINE__, (function), \
                           __VA_ARGS__);                                                         \
  } while (0)

#define ALG_LOG(module, level, ...) ALG_LOG_AT((module), (level), __FILE__, __func__, __VA_ARGS__)
