// Captures what the utility SDK log prints (QVIVS_SDK_Utils_LogPrint), for
// asserting exact texts. Header-only; the test must link utility_sdk.
//
//   qv_test::UtilityLogCapture log;               // sink registered
//   ... code under test ...
//   EXPECT_TRUE(log.Has("[qvivs_utils] WARN  (QVIVS_SDK_DeInit|"));
//
// Captures nest: the innermost one receives the lines, and its destructor
// hands them back to the outer one (or to the default sink). Lines keep their type and colour
// index; Text() is the formatted text exactly as the sink received it (no colour sequences).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qv_test/format_va.h"
#include "qvivs_sdk_utils_log.h"

namespace qv_test {

struct UtilityLogLine {
  int type = 0;
  int colour = 0;
  std::string text;
};

class UtilityLogCapture {
 public:
  UtilityLogCapture() {
    {
      std::lock_guard<std::mutex> lock(ActiveMutex());
      outer_ = Active();
      Active() = this;
    }
    qvivs_sdk_utils_log_reg_s reg{&UtilityLogCapture::Sink};
    QVIVS_SDK_Utils_LogRegister(&reg);
  }
  ~UtilityLogCapture() {
    {
      std::lock_guard<std::mutex> lock(ActiveMutex());
      Active() = outer_;
    }
    // Outside the capture lock: the log takes its own locks here.
    if (outer_ == nullptr) {
      qvivs_sdk_utils_log_reg_s reg{QVIVS_SDK_Utils_LogWrite2File};
      QVIVS_SDK_Utils_LogRegister(&reg);
    }
  }
  UtilityLogCapture(const UtilityLogCapture&) = delete;
  UtilityLogCapture& operator=(const UtilityLogCapture&) = delete;

  std::vector<UtilityLogLine> Lines() const {
    std::lock_guard<std::mutex> lock(ActiveMutex());
    return lines_;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& line : Lines()) out.push_back(line.text);
    return out;
  }
  // Everything printed, concatenated.
  std::string Text() const {
    std::string all;
    for (const auto& line : Lines()) all += line.text;
    return all;
  }
  // True when a line equals `text` exactly.
  bool HasLine(const std::string& text) const { return Count(text, true) > 0; }
  // True when a line contains `part`.
  bool Has(const std::string& part) const { return Count(part, false) > 0; }
  // Number of lines equal to (exact) or containing `text`.
  int Count(const std::string& text, bool exact = false) const {
    int n = 0;
    for (const auto& line : Lines()) {
      if (exact ? line.text == text : line.text.find(text) != std::string::npos) ++n;
    }
    return n;
  }
  // True when a line matches `pattern` whole, where each "%d" in the
  // pattern stands for an integer (the source line of a message), e.g.
  // "[qvivs_utils] ERROR  (QVIVS_SDK_MemAlloc|%d): Invalid Size:0\n".
  bool HasLineLike(const std::string& pattern) const {
    for (const auto& line : Lines()) {
      if (MatchesLike(line.text, pattern)) return true;
    }
    return false;
  }
  static bool MatchesLike(const std::string& text, const std::string& pattern) {
    size_t t = 0;
    size_t p = 0;
    while (p < pattern.size()) {
      if (pattern.compare(p, 2, "%d") == 0) {
        size_t start = t;
        if (t < text.size() && text[t] == '-') ++t;
        while (t < text.size() && text[t] >= '0' && text[t] <= '9') ++t;
        if (t == start) return false;
        p += 2;
        continue;
      }
      if (t >= text.size() || text[t] != pattern[p]) return false;
      ++t;
      ++p;
    }
    return t == text.size();
  }
  // Waits until a line contains `part`; false after the limit.
  bool WaitFor(const std::string& part,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Has(part)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return Has(part);
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(ActiveMutex());
    lines_.clear();
  }

 private:
  static UtilityLogCapture*& Active() {
    static UtilityLogCapture* active = nullptr;
    return active;
  }
  static std::mutex& ActiveMutex() {
    static std::mutex m;
    return m;
  }
  static int Sink(int type, int colour, const char* fmt, va_list args) {
    std::string text = FormatVa(fmt, args);
    // One mutex guards the active capture and every capture's lines: a
    // sink called under a lock of the logging code takes no second one.
    std::lock_guard<std::mutex> guard(ActiveMutex());
    UtilityLogCapture* self = Active();
    if (self == nullptr) return 0;
    self->lines_.push_back({type, colour, std::move(text)});
    return 0;
  }

  UtilityLogCapture* outer_ = nullptr;
  std::vector<UtilityLogLine> lines_;
};

// Result of a child process run with its utility log captured.
struct ChildRun {
  int exitCode = -1;  // -1 when the child did not exit normally
  std::string log;    // everything the child's utility log printed, exit handlers included
};

namespace detail {
inline int& ChildLogFd() {
  static int fd = -1;
  return fd;
}
inline int ChildPipeSink(int, int, const char* fmt, va_list args) {
  std::string text = FormatVa(fmt, args);
  if (ChildLogFd() >= 0 && !text.empty()) {
    ssize_t unused = write(ChildLogFd(), text.data(), text.size());
    (void)unused;
  }
  return 0;
}
}  // namespace detail

// Forks; the child routes the utility log into a pipe, runs `body` and
// exits with its result through exit() (so exit handlers run and their
// lines are captured). For exit-time checks and use-before-start cases.
inline ChildRun RunInChildCapturingUtilityLog(const std::function<int()>& body) {
  int fds[2];
  ChildRun run;
  if (pipe(fds) != 0) return run;
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    detail::ChildLogFd() = fds[1];
    qvivs_sdk_utils_log_reg_s reg{&detail::ChildPipeSink};
    QVIVS_SDK_Utils_LogRegister(&reg);
    std::exit(body());
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) run.log.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

}  // namespace qv_test
