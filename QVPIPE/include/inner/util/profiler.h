// The process-wide time-point tracer: frames are stamped at named stages on
// their way through the pipes (pipe entry, input queues, operators, pipe
// exit), and every epoch-th finished frame can be printed as a table of the
// delays since it entered. One object for the whole process.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "packet/packet.h"

namespace qvpipe {

class Profiler {
 public:
  // The process's tracer, made on the first call.
  static std::shared_ptr<Profiler> GetInstance();
  // The same tracer without a reference count to update: per-packet paths
  // of many threads would otherwise all write one count.
  static Profiler& Instance();

  // Stamps the packet's frame at `stage` (thread id, value, steady clock in
  // ns) while recording is on; a stage stamped again is overwritten. The
  // packet must carry an OperatorIO. Any thread.
  void RecordTimePoint(const Packet& packet, const std::string& stage, int32_t value);
  void AddTimePoint(Packet packet, const std::string& stage, int32_t value);

  // Recording on or off for every pipe of the process.
  void SetTimeEnable(bool enable) { time_en_.store(enable); }
  bool TimeEnabled() const { return time_en_.load(); }

  // The per-frame report: on or off, every `epoch`-th frame (1 for 0 or
  // below), also written to `log_file` (size limit in KiB, 0 none). Off
  // resets the frame count and the epoch to 1.
  void SetPrintParam(bool print_en, int32_t epoch, const std::string& log_file,
                     int32_t log_file_size);
  // Prints the frame's "TimeStamp with frame" table when recording and the
  // report are on and the frame is an epoch-th one.
  void PrintFrameTime(const Packet& packet);

 private:
  std::mutex mutex_;  // the report settings and the printing
  std::atomic<bool> time_en_{false};
  std::atomic<bool> print_en_{false};
  int32_t epoch_ = 100;
  int32_t count_ = 0;
  std::string log_file_;
  int32_t log_file_size_ = 0;
};

}  // namespace qvpipe
