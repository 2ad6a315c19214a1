// Per-operator figures of an operator node: calls into the operator's API
// (entered and returned, per API name), processing time per frame in epochs
// of a set number of frames with an optional table at each epoch end,
// totals since the last Enable, and failed input checks per input name.
//
// Update runs on the processing thread; Enable, Start, GetProfilerData and
// the printers may run on any thread beside it and see the figures before or
// after one Update, never half of one.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/status.h"

namespace qvpipe {

// One processing call: the frames it handled and the last frame's identity.
struct OpProfilerSample {
  int32_t count = 0;
  int32_t camera_id = -1;
  int32_t frame_id = 0;
  int64_t timestamp = 0;
};

class OpProfiler {
 public:
  explicit OpProfiler(const std::string& op_name);
  OpProfiler(const OpProfiler&) = delete;
  OpProfiler& operator=(const OpProfiler&) = delete;

  // Takes the settings and restarts the measuring window (frame count and
  // summed time of the window); epoch figures and the totals since
  // construction stay. OK.
  Status Enable(bool enable, int32_t epoch, bool print_each, const std::string& log_file,
                int32_t log_file_size);
  // Restarts the measuring window's clock. OK.
  Status Start();
  bool Started() const;
  // One processing call of `duration_us` microseconds. An epoch that is full
  // ends first (table printed when print_each is set). A count of 0 or an
  // epoch below 1 is logged (ERROR) and counts nothing.
  void Update(int64_t duration_us, const OpProfilerSample& sample);
  // Empties `data` before any frame of the window; otherwise appends the
  // eleven figures (average, max, min, throughput, frames, seconds, camera,
  // frame id, timestamp, running, total frames). OK.
  Status GetProfilerData(std::vector<int64_t>* data) const;
  // Marks a processing call as running; Update clears it.
  void SetRunning(bool running);

  // API call counters, per API name ("create", "control", "process",
  // "destroy").
  void CountApiEnter(const std::string& api);
  void CountApiLeave(const std::string& api);
  // Counts an entry (or a return) of `api` and gives that count after it.
  int32_t CountApiCall(const std::string& api, bool enter);
  // The same for one of the four operator APIs, without a name look-up.
  enum Api { kCreateApi, kControlApi, kProcessApi, kDestroyApi, kApiCount };
  int32_t CountApiCall(Api api, bool enter);
  // {entered, returned}; {0, 0} for an API never called.
  std::pair<int32_t, int32_t> ApiCount(const std::string& api) const;
  // The table of the four API counts, to the log and `file` when given. OK.
  Status PrintCallAlgApiCnt(const std::string& file, int32_t size) const;

  // The input's failed checks so far, this one included.
  int32_t CountInputCheckFail(const std::string& input_name);
  // `info` receives a copy of the failed-check counts. OK.
  Status GetInputCheckFailInfo(std::unordered_map<std::string, int32_t>* info) const;

  void SetTracerEnable(bool enable) { tracer_enable_.store(enable); }
  bool TracerEnable() const { return tracer_enable_.load(); }

 private:
  struct ApiCalls {
    int32_t enter = 0;
    int32_t leave = 0;
  };

  // Callers hold stats_mutex_.
  float WindowSeconds() const;
  float Throughput() const;
  void PrintEpochTable(float throughput) const;

  // Read on every processing call: flags of their own, not under the
  // figures' mutex.
  std::atomic<bool> started_{false};
  std::atomic<bool> running_{false};
  // Entries and returns of the four operator APIs; other names in api_cnt_.
  std::atomic<int32_t> api_calls_[kApiCount][2] = {};
  mutable std::mutex mutex_;  // guards api_cnt_
  std::unordered_map<std::string, ApiCalls> api_cnt_;
  const std::string op_name_;

  // Guards every figure below, so readers never see a torn value.
  mutable std::mutex stats_mutex_;
  bool enable_ = true;
  int32_t epoch_ = 1;
  uint64_t count_ = 0;
  uint64_t sum_ = 0;
  int64_t max_;
  int64_t min_;
  uint64_t total_sum_ = 0;
  int64_t total_max_;
  int64_t total_min_;
  int64_t camera_id_ = -1;
  int64_t frame_id_ = 0;
  int64_t timestamp_ = 0;
  bool print_each_ = false;
  std::string log_file_;
  int32_t log_file_size_ = 0;
  std::vector<int64_t> last_result_;
  int64_t start_time_ = 0;
  int64_t last_time_ = 0;
  uint64_t frame_cnt_ = 0;
  uint64_t total_frame_ = 0;

  std::atomic<bool> tracer_enable_{false};
  mutable std::mutex check_mutex_;  // guards input_check_fail_
  std::unordered_map<std::string, int32_t> input_check_fail_;
};

}  // namespace qvpipe
