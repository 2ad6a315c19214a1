/*
 * Builds log lines and passes them to one process-wide output: the installed sink, or stdout while
 * none is set. The two log calls first check whether printing is on, then format the message with
 * vformat and let emit put the colour, time, place and thread ids before it. sgmnn_print takes the
 * sink lock, so text from several threads goes out one call at a time.
 */
#include "sgmnn_log.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "sgmnn_env.h"
#include "sgmnn_print.h"

namespace {

struct PrintSink {
  std::mutex mu;
  sgmnn_print_sink_t sink = nullptr;
  void* ctx = nullptr;
};

// The object is never deleted, so its mutex stays usable while static destructors run.
PrintSink& print_sink() {
  static PrintSink* s = new PrintSink();  // used by exit-time prints too
  return *s;
}

std::string vformat(const char* fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // Measures first, on a copy, because vsnprintf uses up the list it is given. The count leaves
  // out the terminator: the text "42" gives n = 2, a 3-byte buffer, then a 2-character string.
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

const char* colour_of(char level) {
  switch (level) {
    case 'E':
      return "\33[31;22m";
    case 'W':
      return "\33[33;22m";
    case 'I':
      return "\33[37;22m";
    case 'D':
      return "\33[32;22m";
    default:
      return "\33[34;22m";
  }
}

// A line appears only when the print level is above this value: at level 2, 'E' (0) and 'W' (1)
// pass while 'I' (2) is dropped.
int threshold_of(char level) {
  switch (level) {
    case 'E':
      return 0;
    case 'W':
      return 1;
    case 'I':
      return 2;
    case 'D':
      return 3;
    default:
      return 4;
  }
}

int thread_id() { return static_cast<int>(syscall(SYS_gettid)); }

void emit(char level, const char* func, int line, const char* ids, const std::string& msg) {
  char head[160];
  std::snprintf(head, sizeof(head), "%s[%c] [%s] %s[%d] ", colour_of(level), level, get_time_str(),
                func, line);
  char id_text[64];
  // `ids` is itself a format and must hold exactly two %d, thread first, then process.
  std::snprintf(id_text, sizeof(id_text), ids, thread_id(), static_cast<int>(getpid()));
  std::string text = head;
  text += id_text;
  text += msg;
  if (level != 'I') text += "\33[0m";
  sgmnn_print(text.c_str());
}

}  // namespace

extern "C" void SGMNN_SetPrintSink(sgmnn_print_sink_t sink, void* ctx) {
  PrintSink& s = print_sink();
  std::lock_guard<std::mutex> lock(s.mu);
  s.sink = sink;
  s.ctx = ctx;
}

void sgmnn_print(const char* text) {
  PrintSink& s = print_sink();
  // Held during the sink call, so a sink must not print through here or replace itself: the mutex
  // is not recursive.
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.sink) {
    s.sink(text, s.ctx);
  } else {
    std::fputs(text, stdout);
  }
}

void sgmnn_printf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string text = vformat(fmt, args);
  va_end(args);
  sgmnn_print(text.c_str());
}

void sgmnn_log(char level, const char* func, int line, const char* fmt, ...) {
  // Once the level is cached no line touches the switch list, which the exit
  // handler may already have released.
  if (get_print_level(nullptr) <= threshold_of(level)) return;
  va_list args;
  va_start(args, fmt);
  const std::string msg = vformat(fmt, args);
  va_end(args);
  emit(level, func, line, "(tid:%d,pid:%d) ", msg);
}

void sgmnn_env_log(const char* func, int line, const char* fmt, ...) {
  if (!sgmnn_env_print_on()) return;
  va_list args;
  va_start(args, fmt);
  const std::string msg = vformat(fmt, args);
  va_end(args);
  emit('V', func, line, "(tid:%d, pid:%d)  ", msg);
}

// The text is overwritten by the same thread's next call.
const char* get_time_str() {
  // Per thread, so concurrent log lines never share the buffer.
  thread_local char text[80];
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  struct tm local {};
  const time_t secs = tv.tv_sec;
  localtime_r(&secs, &local);
  std::snprintf(text, sizeof(text), "%4d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(tv.tv_usec / 1000));
  return text;
}
