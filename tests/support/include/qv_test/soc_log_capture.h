// Captures what the SoC layer (npu_layer) prints, for asserting exact texts.
// Header-only; the test must link npu_layer. One capture at a time per process.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "sgmnn_print.h"

namespace qv_test {

// A print sink for death tests: what the child prints reaches the parent's
// matcher through stderr.
inline void SocPrintToStderr(const char* text, void*) { std::fputs(text, stderr); }

// A parsed SoC log line "<colour>[L] [time] func[line] (tid:..,pid:..) msg<reset>".
struct SocLogLine {
  char level = 0;       // 'E', 'W', 'I', 'D', 'V'; 0 for a plain print
  std::string func;     // function name of the line
  std::string message;  // text after the ids, without the reset sequence
  std::string raw;      // everything printed
};

class SocLogCapture {
 public:
  SocLogCapture() { SGMNN_SetPrintSink(&SocLogCapture::Sink, this); }
  ~SocLogCapture() { SGMNN_SetPrintSink(nullptr, nullptr); }
  SocLogCapture(const SocLogCapture&) = delete;
  SocLogCapture& operator=(const SocLogCapture&) = delete;

  std::vector<SocLogLine> Lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  // Everything printed, concatenated.
  std::string Text() const {
    std::string all;
    for (const auto& line : Lines()) all += line.raw;
    return all;
  }
  // Messages of the lines of one level.
  std::vector<std::string> Messages(char level) const {
    std::vector<std::string> out;
    for (const auto& line : Lines())
      if (line.level == level) out.push_back(line.message);
    return out;
  }
  // True when a line of `level` carries exactly `message`.
  bool Has(char level, const std::string& message) const {
    for (const auto& m : Messages(level))
      if (m == message) return true;
    return false;
  }
  // True when a line of `level` contains `part`.
  bool HasPart(char level, const std::string& part) const {
    for (const auto& m : Messages(level))
      if (m.find(part) != std::string::npos) return true;
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.clear();
  }

  // "YYYY-MM-DD hh:mm:ss.mmm".
  static bool IsTimeText(const std::string& t) {
    static const char kShape[] = "dddd-dd-dd dd:dd:dd.ddd";
    if (t.size() != sizeof(kShape) - 1) return false;
    for (size_t i = 0; i < t.size(); ++i) {
      const bool digit = t[i] >= '0' && t[i] <= '9';
      if (kShape[i] == 'd' ? !digit : t[i] != kShape[i]) return false;
    }
    return true;
  }

  // Splits a log line; a text of another shape is a plain print (level 0).
  static SocLogLine Parse(const std::string& raw) {
    SocLogLine line;
    line.raw = raw;
    line.message = raw;
    if (raw.compare(0, 3, "\x1b[3") != 0) return line;
    const size_t m = raw.find("m[", 4);
    if (m == std::string::npos || m + 6 > raw.size()) return line;
    const char level = raw[m + 2];
    if (raw.compare(m + 3, 3, "] [") != 0) return line;
    const size_t time_end = raw.find("] ", m + 6);
    if (time_end == std::string::npos || !IsTimeText(raw.substr(m + 6, time_end - m - 6)))
      return line;
    const size_t func_start = time_end + 2;
    const size_t ids = raw.find(" (tid:", func_start);
    if (ids == std::string::npos) return line;
    const size_t bracket = raw.rfind('[', ids);
    if (bracket == std::string::npos || bracket < func_start) return line;
    const size_t ids_end = raw.find(')', ids);
    if (ids_end == std::string::npos) return line;
    // The switch readers' lines put a blank after the comma and two after ')'.
    const bool env_layout = raw.substr(ids, ids_end - ids).find(", pid:") != std::string::npos;
    const size_t msg_start = ids_end + (env_layout ? 3 : 2);
    if (msg_start > raw.size()) return line;
    line.level = level;
    line.func = raw.substr(func_start, bracket - func_start);
    line.message = raw.substr(msg_start);
    const std::string reset = "\x1b[0m";
    if (line.message.size() >= reset.size() &&
        line.message.compare(line.message.size() - reset.size(), reset.size(), reset) == 0)
      line.message.resize(line.message.size() - reset.size());
    return line;
  }

 private:
  static void Sink(const char* text, void* ctx) {
    auto* self = static_cast<SocLogCapture*>(ctx);
    SocLogLine line = Parse(text);
    std::lock_guard<std::mutex> lock(self->mu_);
    self->lines_.push_back(std::move(line));
  }

  mutable std::mutex mu_;
  std::vector<SocLogLine> lines_;
};

}  // namespace qv_test
