// Debug tables and JSON reports of a calculator graph. They run on the
// console's thread (or the recording thread) while workers keep running the
// graph, so every figure comes through the nodes' own accessors.
#include "calculator/graph_debug.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "calculator/calculator_graph.h"
#include "log/qvpipe_log.h"
#include "util/rate.h"
#include "util/table_util.h"

namespace qvpipe {
namespace graph_debug {

// Serialises the executors' debug output of every graph of the process.
std::mutex& ExecutorsDebugMutex() {
  // Built on the first call, and C++ makes that first use thread-safe, so no graph has to set it
  // up.
  static std::mutex mutex;
  return mutex;
}

// The reports keep the low 32 bits of every figure.
int32_t Low32Signed(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }
// For example, 4294967297 becomes 1 in both helpers, while -1 stays -1 in Low32Signed and becomes
// 4294967295 here.
uint32_t Low32Unsigned(int64_t value) { return static_cast<uint32_t>(value); }

// Profiler data (see OpProfiler::GetProfilerData) by position.
enum ProfilerField : size_t {
  // The values are positions in the profiler vector, so they must follow the order in which the
  // nodes fill it.
  kAverage = 0,
  kMaximum = 1,
  kMinimum = 2,
  kThroughput = 3,
  kFrames = 4,
  kSeconds = 5,
  kCameraId = 6,
  kFrameId = 7,
  kTimeStamp = 8,
  kRunning = 9,
  kRuns = 10,
};

// A fresh vector per node: the node leaves it untouched when it has no
// operator, and shorter data than expected is treated as none.
std::vector<int64_t> ProfilerDataOf(CalculatorNode* node) {
  std::vector<int64_t> data;
  // The status is dropped because callers judge the result by the vector alone: empty means no
  // data.
  node->GetProfilerData(&data).IgnoreError();
  // Data that passes is later indexed without bounds checks, so kProfilerFieldCount must cover
  // every position read through ProfilerField.
  if (data.size() < kProfilerFieldCount) data.clear();
  return data;
}

std::vector<int64_t> CreateInfoOf(CalculatorNode* node) {
  std::vector<int64_t> info;
  node->GetAlgCreateInfo(&info).IgnoreError();
  // AlgTimeRecord reads entries 0 and 1, so anything shorter counts as no information.
  if (info.size() < 2) info.clear();
  return info;
}

// Both vectors must be non-empty results of ProfilerDataOf and CreateInfoOf; SavePerformanceReport
// skips a node when either is empty.
nlohmann::json AlgTimeRecord(const std::string& node_name, const std::vector<int64_t>& data,
                             const std::vector<int64_t>& create_info) {
  return {
      {"Run_algName", node_name},
      {"Run_cameraId", Low32Signed(data[kCameraId])},
      {"Run_minTimeMs", Low32Signed(data[kMinimum])},
      {"Run_maxTimeMs", Low32Signed(data[kMaximum])},
      {"Run_avgTimeMs", Low32Signed(data[kAverage])},
      {"Alg_fps", Low32Signed(data[kThroughput])},
      {"Create_algName", node_name},
      {"Create_cameraId", Low32Signed(create_info[0])},
      {"Create_createTimeMs", Low32Signed(create_info[1])},
  };
}

// The average is the one figure kept unsigned here: 3000000000 stays as it is, where the signed
// helper would give -1294967296.
nlohmann::json NodeInfoRecord(const std::string& node_name, const std::vector<int64_t>& data) {
  return {
      {"node_name", node_name},
      {"camera_id", Low32Signed(data[kCameraId])},
      {"frame_id", Low32Signed(data[kFrameId])},
      {"ave_time", Low32Unsigned(data[kAverage])},
      {"runned_cnt", Low32Signed(data[kRuns])},
      {"run_status", data[kRunning] != 0 ? "running" : "idle"},
  };
}

void AppendJsonLine(const std::string& path, const nlohmann::json& report, int32_t size_limit_kib) {
  // dump() without an indent puts the whole report on one line.
  TextDump(path, report.dump(), size_limit_kib, false);
}

}  // namespace graph_debug

Status CalculatorGraph::ExecutorsDebug(int32_t argc, const char* const* argv) {
  // Held over the whole walk, so the pools of two graphs do not mix their output. The mutex is not
  // recursive, so an executor's Debug must not call back into this method.
  std::lock_guard<std::mutex> lock(graph_debug::ExecutorsDebugMutex());
  for (const auto& entry : executors_) {
    QVPIPE_LOG(DEBUG) << "ThreadPool:" << (entry.first.empty() ? "default" : entry.first);
    // A pool without an executor is logged and skipped; it does not fail the call.
    if (entry.second == nullptr) {
      QVPIPE_LOG(DEBUG) << "This ThreadPool did not been created! ";
      continue;
    }
    Status status = entry.second->Debug(argc, argv);
    // The first failing pool ends the walk, so the pools after it are not printed.
    if (!status.ok()) return status;
  }
  return OkStatus();
}

Status CalculatorGraph::PrintSchedulerInfo(const std::string& path, int32_t size_limit_kib) {
  TableUtil table;
  table.SetOutputFile(path, size_limit_kib);
  table.SetTitle("ThreadPool scheduler information");
  table.AddHeader({"id", "Op Name", "Cb Cnt", "Not Ready", "Ready", "PacketCnt", "ScheduleCnt",
                   "MaxFrameSize", "MinFrameSize"});
  for (int id = 0; id < NodeCount(); ++id) {
    CalculatorNode* node = Node(id);
    // One call supplies the whole row, so its figures are not collected through separate reads
    // while workers move on.
    const ScheduleStatistics info = node->ScheduleInfo();
    // The ready-for-close count stays out of the table.
    table.AddRow({std::to_string(id), node->Name(), std::to_string(info.calls),
                  std::to_string(info.not_ready), std::to_string(info.ready_for_process),
                  std::to_string(info.batch_checks), std::to_string(info.scheduled),
                  std::to_string(info.last_max_batch_size),
                  std::to_string(info.last_min_batch_size)});
  }
  table.Output(LOG_LEVEL_DEBUG);
  return OkStatus();
}

Status CalculatorGraph::PrintInputQueInfo(const std::string& path, int32_t size_limit_kib) {
  // Sizes and counters come from two separate node queries. The first loop gathers both for all
  // nodes, and the second joins them by stream label.
  std::vector<InputStreamHandler::QueueSizes> sizes;
  // By stream label; a label seen again keeps its first counters.
  std::map<std::string, std::vector<int64_t>> counters;
  for (int id = 0; id < NodeCount(); ++id) {
    CalculatorNode* node = Node(id);
    for (InputStreamHandler::QueueSizes& entry : node->InputQueueSizes()) {
      sizes.push_back(std::move(entry));
    }
    for (const InputStreamManager::Statistics& entry : node->InputQueInfo()) {
      std::vector<int64_t> values;
      // Flattens the groups in order, since the table has one plain column per counter.
      for (const std::vector<int64_t>& group : entry.counts) {
        values.insert(values.end(), group.begin(), group.end());
      }
      counters.emplace(entry.label, std::move(values));
    }
  }
  TableUtil table;
  table.SetOutputFile(path, size_limit_kib);
  table.SetTitle("Input Que Information");
  table.AddHeader({"id", "Op Name", "MaxSize", "CurSize", "Recv", "Process", "Bypass", "Discard"});
  // The number of columns after "id" and "Op Name"; it has to change together with the header.
  constexpr size_t kValueCells = 6;
  for (size_t row = 0; row < sizes.size(); ++row) {
    std::vector<int64_t> values;
    // The size pair fills MaxSize and CurSize, and the counters follow. A stream with sizes (10,
    // 3) and counts {5, 4}, {1, 0} gives 10, 3, 5, 4, 1, 0; without counters it gives 10, 3, 0, 0,
    // 0, 0.
    for (const auto& size : sizes[row].sizes) {
      values.push_back(size.first);
      values.push_back(size.second);
    }
    auto found = counters.find(sizes[row].label);
    if (found != counters.end()) {
      values.insert(values.end(), found->second.begin(), found->second.end());
    }
    // Pads with zeros or cuts, so that each row has as many cells as the header.
    values.resize(kValueCells, 0);
    std::vector<std::string> cells = {std::to_string(row), sizes[row].label};
    for (int64_t value : values) cells.push_back(std::to_string(value));
    table.AddRow(cells);
  }
  table.Output(LOG_LEVEL_DEBUG);
  return OkStatus();
}

Status CalculatorGraph::PrintProfilerInfo(const std::string& path, int32_t size_limit_kib) {
  using graph_debug::ProfilerField;
  // Nodes are collected before the table is made, so a graph without profiler data prints nothing.
  // The id column is then the position in this list and can differ from the node's id: if only
  // nodes 2 and 5 have data, they get rows 0 and 1.
  std::vector<std::pair<std::string, std::vector<int64_t>>> profiled;
  for (int id = 0; id < NodeCount(); ++id) {
    std::vector<int64_t> data = graph_debug::ProfilerDataOf(Node(id));
    if (!data.empty()) profiled.emplace_back(Node(id)->Name(), std::move(data));
  }
  if (profiled.empty()) return OkStatus();
  TableUtil table;
  table.SetOutputFile(path, size_limit_kib);
  table.SetTitle("Profiler Info");
  table.AddHeader({"id", "Op Name", "TotalNum", "TotalTime", "Avg(us)", "Max(us)", "Min(us)",
                   "Throughout(fps)"});
  for (size_t row = 0; row < profiled.size(); ++row) {
    const std::vector<int64_t>& data = profiled[row].second;
    std::vector<std::string> cells = {std::to_string(row), profiled[row].first};
    // The columns follow the header, not the order of the enum, so a change to the header must be
    // repeated in this list.
    for (ProfilerField field :
         {graph_debug::kFrames, graph_debug::kSeconds, graph_debug::kAverage, graph_debug::kMaximum,
          graph_debug::kMinimum, graph_debug::kThroughput}) {
      cells.push_back(std::to_string(data[field]));
    }
    table.AddRow(cells);
  }
  table.Output(LOG_LEVEL_DEBUG);
  return OkStatus();
}

Status CalculatorGraph::PrintInputCheckFailInfo(const std::string& path, int32_t size_limit_kib) {
  std::vector<std::pair<std::string, std::unordered_map<std::string, int32_t>>> failing;
  for (int id = 0; id < NodeCount(); ++id) {
    std::unordered_map<std::string, int32_t> fails;
    Node(id)->GetInputCheckFailInfo(&fails).IgnoreError();
    if (!fails.empty()) failing.emplace_back(Node(id)->Name(), std::move(fails));
  }
  if (failing.empty()) return OkStatus();
  TableUtil table;
  table.SetOutputFile(path, size_limit_kib);
  table.SetTitle("");
  table.AddHeader({"Id", "Op Name", "NotFindInput", "Cnt"});
  // Counts rows across nodes: a node with two failing inputs takes 0 and 1, and the next node
  // starts at 2. The inputs of one node come in the unspecified order of the unordered_map.
  int32_t row = 0;
  for (const auto& node : failing) {
    for (const auto& input : node.second) {
      table.AddRow({std::to_string(row++), node.first, input.first, std::to_string(input.second)});
    }
  }
  table.Output(LOG_LEVEL_DEBUG);
  return OkStatus();
}

void CalculatorGraph::RemainQueInfo(const std::string& path, int32_t size_limit_kib) {
  for (int id = 0; id < NodeCount(); ++id) Node(id)->RemainQueInfo(path, size_limit_kib);
}

void CalculatorGraph::ShardQueueInfo(const std::string& path, int32_t size_limit_kib) {
  for (int id = 0; id < NodeCount(); ++id) Node(id)->ShardQueueInfo(path, size_limit_kib);
}

Status CalculatorGraph::SavePerformanceReport(const std::string& directory, const std::string& name,
                                              int32_t size_limit_kib) {
  nlohmann::json records = nlohmann::json::array();
  for (int id = 0; id < NodeCount(); ++id) {
    CalculatorNode* node = Node(id);
    const std::vector<int64_t> create = graph_debug::CreateInfoOf(node);
    const std::vector<int64_t> data = graph_debug::ProfilerDataOf(node);
    // A record needs both the creation figures and the run figures, so a node that lacks either is
    // left out.
    if (create.empty() || data.empty()) continue;
    records.push_back(graph_debug::AlgTimeRecord(node->Name(), data, create));
  }
  if (records.empty()) return OkStatus();
  const nlohmann::json report = {{"pstContainerObj", name}, {"Alg_Values", records}};
  graph_debug::AppendJsonLine(directory + "/Alg_Time.json", report, size_limit_kib);
  return OkStatus();
}

// Blocks its thread in a loop in which each pass either waits or writes one report. It ends when
// profiler_enabled_ becomes 0 or when no node has profiler data.
Status CalculatorGraph::RecordNodeInfos(const std::string& path, const std::string& name,
                                        int32_t interval_ms, int32_t size_limit_kib) {
  // A flag cleared without waking this loop (EnableProfiler switching all
  // operators off) is still seen within this long.
  constexpr int64_t kLongestWaitNs = 100 * 1000 * 1000;
  pipeline_visual_interval_.store(interval_ms);
  while (profiler_enabled_.load() != 0) {
    const int64_t now = TimePoint::SteadyNow().ToNanoseconds();
    const int32_t interval = pipeline_visual_interval_.load();
    // Everything is in steady-clock nanoseconds. The cast comes before the multiplication because
    // 3000 ms already makes 3000000000, which does not fit in 32 bits.
    const int64_t due = profiler_start_time_.load() + static_cast<int64_t>(interval) * 1000000;
    if (now < due) {
      // Sleeps until the save is due; a new interval or the end wakes it.
      std::unique_lock<std::mutex> lock(record_mutex_);
      // The wait is cut into slices: with 250 ms left the loop waits about 100, 100 and 50 ms and
      // looks at the flag in between.
      record_changed_.wait_for(
          lock, std::chrono::nanoseconds(std::min(due - now, kLongestWaitNs)), [this, interval] {
            // Compares with the interval that due was computed from, so a longer interval ends the
            // wait just as a shorter one does.
            return profiler_enabled_.load() == 0 || pipeline_visual_interval_.load() != interval;
          });
      // Waking up does not mean a save is due. Starting over reads the flag, the interval and the
      // start time again.
      continue;
    }
    // The next save counts from the moment this one began, so delays are not caught up: with a
    // 1000 ms interval, a save due at 1000 but begun at 1030 puts the next at 2030. Storing it
    // before the nodes are read keeps the time spent on the report out of the interval.
    profiler_start_time_.store(now);
    nlohmann::json records = nlohmann::json::array();
    int64_t time_stamp = 0;
    for (int id = 0; id < NodeCount(); ++id) {
      const std::vector<int64_t> data = graph_debug::ProfilerDataOf(Node(id));
      if (data.empty()) continue;
      records.push_back(graph_debug::NodeInfoRecord(Node(id)->Name(), data));
      // Each node with data overwrites this, so the report carries the time stamp of the last one.
      time_stamp = data[graph_debug::kTimeStamp];
    }
    // This ends the recording altogether, even with the flag still set; it does not just skip one
    // report.
    if (records.empty()) return OkStatus();
    // The interval is loaded again here, so a change made since the wait already shows in this
    // report.
    const nlohmann::json report = {
        {"graph_name", name},
        {"record_time_interval", pipeline_visual_interval_.load()},
        {"time_stamp", static_cast<uint64_t>(time_stamp)},
        {"node_info", records},
    };
    graph_debug::AppendJsonLine(path + ".json", report, size_limit_kib);
  }
  return OkStatus();
}

// The new interval is measured from the last save. At 400 ms after it, a change from 1000 to 300
// makes the next save due at once, while a change to 2000 leaves 1600 ms to wait.
Status CalculatorGraph::SetRecordTimeInterval(int32_t interval_ms) {
  {
    // The store needs the mutex although the value is atomic. Without it the change could fall
    // between the recorder's check and its sleep, and the notification would be lost.
    std::lock_guard<std::mutex> lock(record_mutex_);
    pipeline_visual_interval_.store(interval_ms);
  }
  // Sent after the lock is released, so the woken recorder does not block on it straight away.
  record_changed_.notify_all();
  return OkStatus();
}

void CalculatorGraph::ClearProfilerEnabled() {
  {
    // Taken for the same reason as in SetRecordTimeInterval: the recorder must not miss the
    // cleared flag and sleep on.
    std::lock_guard<std::mutex> lock(record_mutex_);
    profiler_enabled_.store(0);
  }
  record_changed_.notify_all();
}

}  // namespace qvpipe
