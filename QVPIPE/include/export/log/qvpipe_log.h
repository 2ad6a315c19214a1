// The dataflow log: one process-wide log shared by the dataflow framework
// ("PIPE"), the business framework ("AI") and the application ("business").
//
// A statement asks QvpipeLogIsOff first and builds nothing when its level is
// masked out; otherwise it composes a record (prefix, then each item after one
// blank) and hands it to the writer when the statement ends. Records go to the
// host's external writer when one is registered, else to standard error; with
// the environment switch log_sync=0 they are queued and written in order by
// one writer thread; with log_silent non-zero they are dropped. Fatal records
// always reach standard error and end the process.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace qvpipe {

// Levels of the dataflow log. Level n is enabled when bit n of a module's mask
// is set. LOG_LEVEL_OUTPUT prints as "DEBUG" and is written whatever the mask
// (debug tables and listings use it).
enum LogLevel : int32_t {
  LOG_LEVEL_ERROR = 0,
  LOG_LEVEL_WARN = 1,
  LOG_LEVEL_INFO = 2,
  LOG_LEVEL_DEBUG = 3,
  LOG_LEVEL_FATAL = 4,
  LOG_LEVEL_TRACE = 5,
  LOG_LEVEL_OUTPUT = 6,
};

// The default module's mask at load: ERROR and WARN.
constexpr int32_t kDefaultLogLevelMask = 3;

// Per-module prefix switches and level mask.
struct LogPrefixConfig {
  bool keyword = true;   // the keyword ("IVS")
  bool module = true;    // the module name ("PIPE")
  bool level = true;     // the level name
  bool time = true;      // local time MM-DD hh:mm:ss.uuuuuu
  bool pid = true;       // "P:" and the process id
  bool tid = true;       // "T:" and the kernel thread id
  bool filename = true;  // source file
  bool func = true;      // function name
  bool line = true;      // source line
  int32_t level_mask = kDefaultLogLevelMask;
};

// The host's log writer: (user data, external level, format, arguments). The
// log always calls it with the format "%s" and the record text as the one
// argument, so the text arrives unchanged whatever it contains.
typedef int (*LogWriteFunc)(void* user_data, int level, const char* format, va_list args);

struct LogWriteCallbackInfo {
  LogWriteFunc func;
  void* user_data;
};

// One record under construction. Every inserted item is preceded by one blank.
class LogStream {
 public:
  // Writes the prefix of `module`'s settings. `module` must not be null.
  LogStream(const char* keyword, const char* module, int32_t level, const char* file,
            const char* func, int line);
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  template <typename T>
  LogStream& operator<<(const T& value) {
    stream_ << ' ' << value;
    return *this;
  }

  std::ostringstream& stream() { return stream_; }
  const std::string& module() const { return module_; }
  int32_t level() const { return level_; }
  // Length of the colour code that opens the record; 0 when none was written
  // (an external writer was registered when the record was opened).
  size_t colour_length() const { return colour_length_; }

 private:
  std::ostringstream stream_;
  std::string module_;
  int32_t level_;
  size_t colour_length_ = 0;
};

// True when `level`'s bit is clear in `module`'s mask (a module without an
// entry of its own uses the default module). Lock-free; callers build no record
// when it returns true.
bool QvpipeLogIsOff(const char* module, int32_t level);

namespace internal {
// Every level some module enables, every level until the log has read its
// settings. A statement whose level lies outside it makes no call: most
// per-frame statements are TRACE records, off everywhere.
extern std::atomic<int32_t> log_any_mask;
// Counts of 32 and above test the sign bit, so mask -1 enables every level.
inline bool LogMaskEnables(int32_t mask, int32_t level) {
  uint32_t shift = static_cast<uint32_t>(level) & 0xFFu;
  if (shift > 31) shift = 31;
  return ((static_cast<uint32_t>(mask) >> shift) & 1u) != 0;
}
inline bool LogLevelOffEverywhere(int32_t level) {
  return !LogMaskEnables(log_any_mask.load(std::memory_order_acquire), level);
}
}  // namespace internal

// Writes the prefix of `module`'s settings into `stream`; returns the length of
// the colour code written first (0 when none).
size_t QvpipeLogPrefix(std::ostream& stream, const char* keyword, const char* module, int32_t level,
                       const char* file, const char* func, int line);

// Ends a record (colour reset when it was coloured, newline) and writes it.
void QvpipeLogEnd(LogStream& record, const char* module, int32_t level);

// Writes a finished record: dropped when silent, queued when asynchronous,
// else written at once to the external writer or standard error.
void QvpipeLogWrite(LogStream& record, int32_t level);

// Synchronous mode: flushes standard error. Asynchronous mode: waits until the
// writer thread has written every record queued before the call.
void QvpipeLogFlush();

// Writes "Fatal Error By : " and the record to standard error (also when an
// external writer is registered) and ends the process. Never returns.
[[noreturn]] void QvpipeLogFatal(LogStream& record, const char* module);

// Installs the host's writer; -1 for a null record or function. Replaces an
// earlier registration.
int RegisterLogWriteCallback(const LogWriteCallbackInfo* info);
// Removes the host's writer; returns 0.
int UnregisterLogWriteCallback();

// Mask of the default module.
void SetLogLevel(int32_t mask);
int32_t GetLogLevel();
// A null name acts on the default module; "all" first removes every named
// module, then acts on the default module; an unknown name is created with a
// copy of the default module's settings.
void SetModuleLogLevel(const char* module, int32_t mask);
// Copies the nine switches and the mask; null settings change nothing.
void SetLogPrefix(const LogPrefixConfig* config);
void SetModuleLogPrefix(const char* module, const LogPrefixConfig* config);

// Integer from the environment; `default_value` when absent, longer than 1024
// characters, or unreadable.
template <typename T>
T GetFromEnv(const char* name, T default_value);
template <>
int GetFromEnv<int>(const char* name, int default_value);

// Where the log's console output (records without an external writer and the
// configuration messages) goes: null restores standard error. Fatal records
// always go to standard error. Meant for tests that assert exact texts.
typedef void (*LogConsoleSink)(void* user_data, const char* text, size_t length);
void SetLogConsoleSink(LogConsoleSink sink, void* user_data);

namespace internal {

// Ends its record when the statement ends.
class LogMessage {
 public:
  LogMessage(const char* keyword, const char* module, int32_t level, const char* file,
             const char* func, int line)
      : module_(module), record_(keyword, module, level, file, func, line) {}
  ~LogMessage() { QvpipeLogEnd(record_, module_, record_.level()); }
  LogStream& stream() { return record_; }

 private:
  const char* module_;
  LogStream record_;
};

// Flushes the log and takes the fatal path when the statement ends.
class FatalLogMessage {
 public:
  FatalLogMessage(const char* keyword, const char* module, const char* file, const char* func,
                  int line)
      : module_(module), record_(keyword, module, LOG_LEVEL_FATAL, file, func, line) {}
  [[noreturn]] ~FatalLogMessage() {
    QvpipeLogFlush();
    QvpipeLogFatal(record_, module_);
  }
  LogStream& stream() { return record_; }

 private:
  const char* module_;
  LogStream record_;
};

// Turns a streamed statement into void so it fits a conditional expression.
struct LogVoidify {
  void operator&(LogStream&) {}
};

}  // namespace internal
}  // namespace qvpipe

#define QVPIPE_LOG_KEYWORD "IVS"

#define QVPIPE_LOG_AT_LEVEL_(module, level)                                                        \
  (::qvpipe::internal::LogLevelOffEverywhere(level) || ::qvpipe::QvpipeLogIsOff(module, level))    \
      ? (void)0                                                                                    \
      : ::qvpipe::internal::LogVoidify() & ::qvpipe::internal::LogMessage(QVPIPE_LOG_KEYWORD,      \
                                                                          module, level, __FILE__, \
                                                                          __func__, __LINE__)      \
                                               .stream()

#define QVPIPE_LOG_AT_ERROR_(module) QVPIPE_LOG_AT_LEVEL_(module, ::qvpipe::LOG_LEVEL_ERROR)
#define QVPIPE_LOG_AT_WARN_(module) QVPIPE_LOG_AT_LEVEL_(module, ::qvpipe::LOG_LEVEL_WARN)
#define QVPIPE_LOG_AT_INFO_(module) QVPIPE_LOG_AT_LEVEL_(module, ::qvpipe::LOG_LEVEL_INFO)
#define QVPIPE_LOG_AT_DEBUG_(module) QVPIPE_LOG_AT_LEVEL_(module, ::qvpipe::LOG_LEVEL_DEBUG)
#define QVPIPE_LOG_AT_TRACE_(module) QVPIPE_LOG_AT_LEVEL_(module, ::qvpipe::LOG_LEVEL_TRACE)
// Level 6 is written whatever the mask.
#define QVPIPE_LOG_AT_OUTPUT_(module)                                                             \
  ::qvpipe::internal::LogVoidify() & ::qvpipe::internal::LogMessage(QVPIPE_LOG_KEYWORD, module,   \
                                                                    ::qvpipe::LOG_LEVEL_OUTPUT,   \
                                                                    __FILE__, __func__, __LINE__) \
                                         .stream()
// A fatal record is built whatever the mask and does not return.
#define QVPIPE_LOG_AT_FATAL_(module)                                                               \
  ::qvpipe::internal::LogVoidify() & ::qvpipe::internal::FatalLogMessage(                          \
                                         QVPIPE_LOG_KEYWORD, module, __FILE__, __func__, __LINE__) \
                                         .stream()

// QVPIPE_MODULE_LOG("AI", INFO) << "text" << 3;  levels: ERROR WARN INFO DEBUG
// TRACE OUTPUT FATAL.
#define QVPIPE_MODULE_LOG(module, level) QVPIPE_LOG_AT_##level##_(module)
// The dataflow framework's own module.
#define QVPIPE_LOG(level) QVPIPE_MODULE_LOG("PIPE", level)

// A broken internal invariant: a FATAL record starting "Check failed: " and the
// condition; further streamed items follow. Never for caller-reachable errors.
#define QVPIPE_CHECK(condition) \
  (condition) ? (void)0 : QVPIPE_LOG_AT_FATAL_("PIPE") << "Check failed: " #condition " "

#define QVPIPE_CHECK_OP_(a, op, b)                                                      \
  ((a)op(b)) ? (void)0                                                                  \
             : QVPIPE_LOG_AT_FATAL_("PIPE") << "Check failed: (" #a ")" #op "(" #b ") " \
                                            << "Check failed" << #a << #op << #b

#define QVPIPE_CHECK_EQ(a, b) QVPIPE_CHECK_OP_(a, ==, b)
#define QVPIPE_CHECK_NE(a, b) QVPIPE_CHECK_OP_(a, !=, b)
#define QVPIPE_CHECK_LT(a, b) QVPIPE_CHECK_OP_(a, <, b)
#define QVPIPE_CHECK_LE(a, b) QVPIPE_CHECK_OP_(a, <=, b)
#define QVPIPE_CHECK_GT(a, b) QVPIPE_CHECK_OP_(a, >, b)
#define QVPIPE_CHECK_GE(a, b) QVPIPE_CHECK_OP_(a, >=, b)
