/*
 * Records when a packet passes each stage and prints the times as a table. Time points live in the
 * packet's own OperatorIO record, under that record's mutex, while the print settings and the call
 * counter are under the profiler's mutex_. time_en_ gates both recording and printing; printing
 * also needs print_en_.
 */
#include "util/profiler.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "packet/operator_io.h"
#include "util/table_util.h"
#include "util/thread_pool.h"

namespace qvpipe {

std::shared_ptr<Profiler> Profiler::GetInstance() {
  static std::shared_ptr<Profiler> instance = std::make_shared<Profiler>();
  return instance;
}

Profiler& Profiler::Instance() {
  // Keeps the raw pointer, so callers avoid copying a shared_ptr each time.
  static Profiler* const instance = GetInstance().get();
  return *instance;
}

void Profiler::RecordTimePoint(const Packet& packet, const std::string& stage, int32_t value) {
  if (!time_en_.load()) return;
  OperatorIO& record = packet.Get<OperatorIO>();
  StageTimePoint point;
  point.tid = GetTid();
  point.value = value;
  point.time = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count();
  // Locked after the clock is read, so waiting for the mutex does not shift the time. A stage
  // recorded twice keeps the later write.
  std::lock_guard<std::mutex> lock(record.mutex);
  record.time_points[stage] = point;
}

void Profiler::AddTimePoint(Packet packet, const std::string& stage, int32_t value) {
  RecordTimePoint(packet, stage, value);
}

void Profiler::SetPrintParam(bool print_en, int32_t epoch, const std::string& log_file,
                             int32_t log_file_size) {
  std::lock_guard<std::mutex> lock(mutex_);
  print_en_.store(print_en);
  // Must stay at least 1, because PrintFrameTime divides by it.
  epoch_ = epoch > 0 ? epoch : 1;
  if (!print_en) {
    count_ = 0;
    epoch_ = 1;
  }
  log_file_ = log_file;
  log_file_size_ = log_file_size;
}

void Profiler::PrintFrameTime(const Packet& packet) {
  if (!time_en_.load() || !print_en_.load()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  ++count_;
  // With an epoch of 30, calls 30, 60 and so on print.
  if (count_ % epoch_ != 0) return;
  OperatorIO& record = packet.Get<OperatorIO>();
  std::vector<std::pair<std::string, StageTimePoint>> points;
  {
    // The points are copied so that sorting and output do not hold up stages recording into the
    // same packet. mutex_ is taken before the record's mutex.
    std::lock_guard<std::mutex> record_lock(record.mutex);
    points.assign(record.time_points.begin(), record.time_points.end());
  }
  if (points.empty()) return;
  // Stages with equal times keep the order of the record's container.
  std::stable_sort(points.begin(), points.end(),
                   [](const auto& a, const auto& b) { return a.second.time < b.second.time; });
  int64_t reference = 0;
  for (const auto& [stage, point] : points) {
    if (stage == "pipe_in") reference = point.time;
  }
  TableUtil table;
  table.SetOutputFile(log_file_, log_file_size_);
  table.SetTitle("TimeStamp with frame");
  table.AddHeader(
      {"id", "Op type", "Tid", "camera_id", "frame_id", "TimePoint(tick)", "Delay_ms", "QueSize"});
  int index = 0;
  for (const auto& [stage, point] : points) {
    const bool queue_in = stage.find("_inQ_in") != std::string::npos;
    // Times are nanoseconds and the delay is cut to whole milliseconds: 7,500,000 after pipe_in
    // prints as 7. QueSize is filled in only for the "_inQ_in" stages.
    table.AddRow({std::to_string(index++), stage, std::to_string(static_cast<uint32_t>(point.tid)),
                  std::to_string(packet.camera_id()),
                  std::to_string(static_cast<int32_t>(packet.frame_id())),
                  std::to_string(point.time), std::to_string((point.time - reference) / 1000000),
                  queue_in ? std::to_string(point.value) : " "});
  }
  table.Output();
}

}  // namespace qvpipe
